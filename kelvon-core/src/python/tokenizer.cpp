/*
 * Implements the tokenizer; next() reports an empty EndOfFile token at the source's end.
 */
#include "python/tokenizer.h"

namespace kelvon::python {

Tokenizer::Tokenizer(std::string_view source) : source_(source) {}

std::expected<Token, SyntaxError> Tokenizer::next() {
  auto end = static_cast<uint32_t>(source_.size());
  return Token{TokenKind::EndOfFile, end, end};
}

}  // namespace kelvon::python
