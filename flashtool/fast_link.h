// The flash tool's side of the fast link (wire/fast_link_protocol.h), from the capability
// query on: the answer, rate switches confirmed by a round trip, transfers of framed blocks,
// and the report.
#ifndef Q9_FLASHTOOL_FAST_LINK_H
#define Q9_FLASHTOOL_FAST_LINK_H

namespace ft {

// Serves the link until the host says goodbye or falls silent; the line is then back at
// 460800 with the receive interrupt on and the tool in command state. When the host starts
// the original protocol's transfer instead (0xE5 0xC7, after an answer it did not get), the
// transfer is open on return and the command loop serves it.
void RunFastLink();

}  // namespace ft

#endif
