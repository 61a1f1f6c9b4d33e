#pragma once
// The version the programs print: the project's version plus the git commit they were built
// from, e.g. "4.3+g1a290af" (cmake/version.cmake writes it at build time).

namespace q9 {

const char* BuildVersion();

}  // namespace q9
