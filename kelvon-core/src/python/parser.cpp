#include "python/parser.h"

namespace kelvon::python {

std::expected<Module, SyntaxError> parse_module(std::string_view source) {
  return std::unexpected(SyntaxError{"parser not available", 0, static_cast<uint32_t>(source.size())});
}

}  // namespace kelvon::python
