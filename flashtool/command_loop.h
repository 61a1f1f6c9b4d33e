// The foreground after start-up: serves download transfers for ever.
#ifndef Q9_FLASHTOOL_COMMAND_LOOP_H
#define Q9_FLASHTOOL_COMMAND_LOOP_H

namespace ft {

[[noreturn]] void CommandLoop();

}  // namespace ft

#endif
