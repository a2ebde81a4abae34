/*
 * Scans interface-file text byte by byte into tokens and diagnostics. tokenize rejects oversized
 * text up front; otherwise it runs a Scanner, whose next dispatches on the current byte to one
 * handler per token kind. Each handler advances position_ past what it consumed and appends to the
 * caller's token and error vectors. line_ and lineStart_ change only at newlines, so columns count
 * bytes. Scanning goes on past errors until the text ends or the error cap is reached.
 */
#include "Lexer.h"

#include <cstdio>

#include "Utf.h"

namespace vornix::idl {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isPrintable(char c) { return c >= 0x20 && c <= 0x7e; }

class Scanner {
 public:
  Scanner(std::string_view text, std::vector<Token>* tokens, std::vector<Diagnostic>* errors)
      : text_(text), tokens_(tokens), errors_(errors) {}

  void run() {
    while (position_ < text_.size() && errors_->size() < Lexer::kMaxErrors) next();
    if (errors_->size() >= Lexer::kMaxErrors) {
      // Overwrites the last error rather than appending, so this note does not push the count past
      // kMaxErrors.
      errors_->back() = {here(), "too many errors; stopped"};
    }
    tokens_->push_back({Token::Kind::kEnd, "end of file", 0, here()});
  }

 private:
  // The column is the byte offset from the line start plus one, so a multi-byte UTF-8 character
  // advances it by its byte count.
  Position here() const { return {line_, static_cast<uint32_t>(position_ - lineStart_ + 1)}; }
  void error(Position at, std::string message) { errors_->push_back({at, std::move(message)}); }
  // Returns '\0' past the end, which no character test accepts, so callers can look ahead without
  // bounds checks.
  char peek(size_t ahead = 0) const {
    return position_ + ahead < text_.size() ? text_[position_ + ahead] : '\0';
  }

  void next() {
    const char c = text_[position_];
    if (c == '\n') {
      ++position_;
      ++line_;
      lineStart_ = position_;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++position_;
    } else if (c == '/' && peek(1) == '/') {
      comment();
    } else if (isLetter(c)) {
      identifier();
    } else if (isDigit(c)) {
      number();
    } else if (c == '"') {
      string();
    } else if (c == '-' && peek(1) == '>') {
      tokens_->push_back({Token::Kind::kPunctuation, "->", 0, here()});
      position_ += 2;
    } else if (std::string_view("{}()<>;,=?.").find(c) != std::string_view::npos) {
      tokens_->push_back({Token::Kind::kPunctuation, std::string(1, c), 0, here()});
      ++position_;
    } else {
      unexpected();
    }
  }

  // Skips one character that starts no token, or the bad UTF-8 byte there.
  void unexpected() {
    const std::string_view rest = text_.substr(position_);
    // At most four bytes are checked, the longest UTF-8 character; a valid length of 0 means the
    // byte begins no well-formed character.
    const size_t valid = validUtf8Length(rest.substr(0, std::min<size_t>(rest.size(), 4)));
    const auto byte = static_cast<unsigned char>(rest.front());
    if (isPrintable(rest.front())) {
      error(here(), std::string("unexpected character '") + rest.front() + "'");
      ++position_;
    } else if (byte < 0x80) {
      char text[48];
      std::snprintf(text, sizeof text, "unexpected control character 0x%02x", byte);
      error(here(), text);
      ++position_;
    } else if (valid == 0) {
      error(here(), "invalid UTF-8");
      ++position_;
    } else {
      error(here(), "unexpected non-ASCII character outside a comment");
      // Skips the whole well-formed character so that its continuation bytes are not each reported
      // as invalid UTF-8.
      position_ += byteLengthOfCharacter(rest);
    }
  }

  static size_t byteLengthOfCharacter(std::string_view rest) {
    // Finds the shortest prefix that is valid UTF-8, falling back to 1 so the scanner always moves
    // forward.
    for (size_t length = 1; length <= 4 && length <= rest.size(); ++length) {
      if (validUtf8Length(rest.substr(0, length)) == length) return length;
    }
    return 1;
  }

  void comment() {
    // find returns npos when no newline follows, and min clamps that to the end of the text. The
    // newline itself is left for next to count.
    const size_t end = std::min(text_.find('\n', position_), text_.size());
    const std::string_view body = text_.substr(position_, end - position_);
    const size_t valid = validUtf8Length(body);
    if (valid < body.size()) {
      // Points at the first bad byte: the comment's start column plus the number of valid bytes
      // before it.
      error({line_, static_cast<uint32_t>(position_ + valid - lineStart_ + 1)}, "invalid UTF-8");
    }
    position_ = end;
  }

  void identifier() {
    const Position at = here();
    const size_t start = position_;
    while (isLetter(peek()) || isDigit(peek())) ++position_;
    std::string name(text_.substr(start, position_ - start));
    // A name that is too long is reported but still emitted, so parsing can go on.
    if (name.size() > Lexer::kMaxIdentifier) {
      error(at, "name too long (at most " + std::to_string(Lexer::kMaxIdentifier) + " characters)");
    }
    tokens_->push_back({Token::Kind::kIdentifier, std::move(name), 0, at});
  }

  void number() {
    const Position at = here();
    const size_t start = position_;
    const bool hex = peek() == '0' && (peek(1) == 'x' || peek(1) == 'X');
    if (hex) position_ += 2;
    const size_t digits = position_;
    while (isLetter(peek()) || isDigit(peek())) ++position_;
    const std::string_view spelled = text_.substr(start, position_ - start);
    uint64_t value = 0;
    // A bare "0x" has no digits and counts as bad.
    bool good = position_ > digits;
    for (size_t i = digits; good && i < position_; ++i) {
      const char c = text_[i];
      good = hex ? isHexDigit(c) : isDigit(c);
      if (!good) break;
      const uint64_t digit = isDigit(c) ? static_cast<uint64_t>(c - '0')
                                        : static_cast<uint64_t>((c | 0x20) - 'a' + 10);
      value = value * (hex ? 16 : 10) + digit;
      // Checked after each digit, so the uint64_t never overflows: before the check it stays below
      // 16 times 2^32. For example, 4294967296 trips the check on its last digit.
      if (value > UINT32_MAX) {
        error(at, "number too large (at most 4294967295)");
        // Emitted with number 0 so that the parser still sees a number token.
        tokens_->push_back({Token::Kind::kNumber, std::string(spelled), 0, at});
        return;
      }
    }
    if (!good) error(at, "bad number '" + std::string(spelled) + "'");
    tokens_->push_back(
        {Token::Kind::kNumber, std::string(spelled), static_cast<uint32_t>(value), at});
  }

  void string() {
    const Position at = here();
    ++position_;
    const size_t start = position_;
    bool reported = false;
    while (position_ < text_.size() && text_[position_] != '"' && text_[position_] != '\n') {
      const char c = text_[position_];
      // Only the first bad character in a string is reported.
      if (!reported && (!isPrintable(c) || c == '\\')) {
        error(here(), "a string may hold only printable ASCII characters, without '\\'");
        reported = true;
      }
      ++position_;
    }
    // A newline or the end of the text ends the string early; no token is emitted then, and the
    // newline is left for next to count.
    if (peek() != '"') {
      error(at, "unterminated string");
      return;
    }
    tokens_->push_back(
        {Token::Kind::kString, std::string(text_.substr(start, position_ - start)), 0, at});
    ++position_;
  }

  std::string_view text_;
  std::vector<Token>* tokens_;
  std::vector<Diagnostic>* errors_;
  size_t position_ = 0;
  size_t lineStart_ = 0;
  uint32_t line_ = 1;
};

}  // namespace

bool Lexer::tokenize(std::string_view text, std::vector<Token>* tokens,
                     std::vector<Diagnostic>* errors) {
  // Success is judged by the growth of errors, so the caller's vector may already hold
  // diagnostics. tokens is cleared but errors is not.
  const size_t before = errors->size();
  tokens->clear();
  if (text.size() > kMaxFileBytes) {
    errors->push_back(
        {{1, 1}, "file too large (at most " + std::to_string(kMaxFileBytes) + " bytes)"});
    // An oversized file still ends its token list with a kEnd token, like any other input.
    tokens->push_back({Token::Kind::kEnd, "end of file", 0, {1, 1}});
    return false;
  }
  Scanner(text, tokens, errors).run();
  return errors->size() == before;
}

}  // namespace vornix::idl
