#include "cli/port_reader.h"

namespace q9::cli {

std::optional<PortHolder> OtherReaderOf(const std::string& /*port*/) { return std::nullopt; }

}  // namespace q9::cli
