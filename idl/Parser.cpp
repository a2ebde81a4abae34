/*
 * Turns interface text into a checked Document in three stages: the lexer splits it into tokens,
 * Reader walks those tokens by recursive descent and fills the Document, and checkDocument applies
 * the language's rules to the result. Reader keeps one index into the token list. Each of its
 * methods reads one construct and returns false right after a diagnostic is pushed, and every
 * caller passes that false straight up. parse() succeeds only when no stage added a diagnostic.
 */
#include "Parser.h"

#include <string>

#include "Checks.h"
#include "Lexer.h"

namespace vornix::idl {
namespace {

// Recursive descent over the tokens; the first error ends it.
class Reader {
 public:
  // Holds references to both vectors, so they must outlive the Reader; reading starts at the first
  // token.
  Reader(const std::vector<Token>& tokens, std::vector<Diagnostic>* errors)
      : tokens_(tokens), errors_(errors) {}

  bool document(Document* out) {
    if (!keyword("package") || !qualifiedName(&out->package) || !punctuation(";")) return false;
    // After the package line, records and interfaces come in any order until the end token; a
    // document with none of them is accepted here.
    while (current().kind != Token::Kind::kEnd) {
      if (isWord("record")) {
        // The entry is appended before it is read, so a failed record stays in the Document half
        // filled.
        out->records.emplace_back();
        if (!record(&out->records.back())) return false;
      } else if (isWord("interface")) {
        out->interfaces.emplace_back();
        if (!interface(&out->interfaces.back())) return false;
      } else {
        return expected("'record' or 'interface'");
      }
    }
    return true;
  }

 private:
  const Token& current() const { return tokens_[index_]; }
  // Never steps past the end token, so current() stays in range as long as the token list ends
  // with one.
  void advance() {
    if (current().kind != Token::Kind::kEnd) ++index_;
  }
  bool isWord(const char* word) const {
    return current().kind == Token::Kind::kIdentifier && current().text == word;
  }
  bool isPunctuation(const char* text) const {
    return current().kind == Token::Kind::kPunctuation && current().text == text;
  }

  // Always returns false, so callers write `return expected(...)`; expecting "';'" at the number 7
  // reports "expected ';', found number 7".
  bool expected(const std::string& what) {
    const Token& token = current();
    std::string found;
    switch (token.kind) {
      case Token::Kind::kIdentifier:
      case Token::Kind::kPunctuation: found = "'" + token.text + "'"; break;
      case Token::Kind::kNumber: found = "number " + token.text; break;
      case Token::Kind::kString: found = "string \"" + token.text + "\""; break;
      case Token::Kind::kEnd: found = "end of file"; break;
    }
    errors_->push_back({token.at, "expected " + what + ", found " + found});
    return false;
  }

  bool keyword(const char* word) {
    if (!isWord(word)) return expected(std::string("'") + word + "'");
    advance();
    return true;
  }
  bool punctuation(const char* text) {
    if (!isPunctuation(text)) return expected(std::string("'") + text + "'");
    advance();
    return true;
  }
  bool name(std::string* out, Position* at = nullptr) {
    if (current().kind != Token::Kind::kIdentifier) return expected("a name");
    *out = current().text;
    if (at) *at = current().at;
    advance();
    return true;
  }

  bool qualifiedName(std::vector<std::string>* out) {
    do {
      out->emplace_back();
      if (!name(&out->back())) return false;
    } while (isPunctuation(".") && (advance(), true));
    return true;
  }

  bool record(Record* out) {
    out->at = current().at;
    // Skips the `record` word that document() already matched, so the record's position is that
    // word's.
    advance();
    if (!name(&out->name) || !punctuation("{")) return false;
    // At end of file `}` never matches, so field() fails on the missing name instead of looping.
    while (!isPunctuation("}")) {
      out->fields.emplace_back();
      if (!field(&out->fields.back()) || !punctuation(";")) return false;
    }
    advance();
    return true;
  }

  bool interface(Interface* out) {
    out->at = current().at;
    advance();
    if (!name(&out->name) || !punctuation("{") || !keyword("descriptor")) return false;
    if (current().kind != Token::Kind::kString) return expected("the descriptor as a string");
    out->descriptor = current().text;
    advance();
    if (!punctuation(";")) return false;
    while (!isPunctuation("}")) {
      out->methods.emplace_back();
      if (!method(&out->methods.back())) return false;
    }
    advance();
    return true;
  }

  bool method(Method* out) {
    out->at = current().at;
    if (isWord("oneway")) {
      out->oneway = true;
      advance();
      // With `oneway`, the method's position is its name, not the keyword.
      out->at = current().at;
    }
    if (!name(&out->name) || !fields(&out->arguments)) return false;
    if (isPunctuation("->")) {
      advance();
      if (!fields(&out->results)) return false;
    }
    if (!punctuation("=")) return false;
    if (current().kind != Token::Kind::kNumber) return expected("the transaction code");
    out->code = current().number;
    advance();
    return punctuation(";");
  }

  // `(` [field {`,` field}] `)`
  bool fields(std::vector<Field>* out) {
    if (!punctuation("(")) return false;
    // `()` gives an empty list; a comma must be followed by a field, so `(int32 a,)` fails.
    if (isPunctuation(")")) {
      advance();
      return true;
    }
    for (;;) {
      out->emplace_back();
      if (!field(&out->back())) return false;
      if (isPunctuation(")")) {
        advance();
        return true;
      }
      if (!isPunctuation(",")) return expected("',' or ')'");
      advance();
    }
  }

  // type name [`=` `size` `(` name `)`]
  bool field(Field* out) {
    if (!type(&out->type, 1) || !name(&out->name, &out->at)) return false;
    // A `=` not followed by `size` is left unread for the caller's next punctuation check to
    // report; the lookahead is in range given a closing end token, since the current token is `=`.
    if (!isPunctuation("=") || tokens_[index_ + 1].text != "size") return true;
    advance();
    advance();
    return punctuation("(") && name(&out->countOf) && punctuation(")");
  }

  bool type(Type* out, size_t depth) {
    const Position at = current().at;
    // A field's own type has depth 1, so sixteen nested `list<` are accepted and the type inside
    // the sixteenth, at depth 17, fails; this bounds the recursion.
    if (depth > Parser::kMaxTypeDepth) {
      errors_->push_back({at, "types nest too deep (at most " +
                                  std::to_string(Parser::kMaxTypeDepth) + " levels)"});
      return false;
    }
    std::string word;
    if (!name(&word)) return false;
    if (word == "int32") {
      out->kind = Type::Kind::kInt32;
    } else if (word == "int64") {
      out->kind = Type::Kind::kInt64;
    } else if (word == "bool") {
      out->kind = Type::Kind::kBool;
    } else if (word == "string") {
      out->kind = Type::Kind::kString;
    } else if (word == "bytes") {
      out->kind = Type::Kind::kBytes;
      if (isPunctuation("<") && !fixedSize(out)) return false;
    } else if (word == "binder") {
      out->kind = Type::Kind::kBinder;
    } else if (word == "fd") {
      out->kind = Type::Kind::kFd;
    } else if (word == "list") {
      out->kind = Type::Kind::kList;
      out->element.emplace_back();
      if (!punctuation("<") || !type(&out->element.back(), depth + 1) || !punctuation(">")) {
        return false;
      }
    } else {
      // A record or an interface; the checks resolve which.
      out->kind = Type::Kind::kRecord;
      out->name = word;
    }
    // Only `string?` is nullable; `int32?` or `list<string>?` fails at the `?`.
    if (isPunctuation("?")) {
      if (out->kind != Type::Kind::kString) {
        errors_->push_back({current().at, "'?' may follow only 'string'"});
        return false;
      }
      out->nullable = true;
      advance();
    }
    return true;
  }

  // `<` N `>` after `bytes`: N bytes with no length word.
  bool fixedSize(Type* out) {
    advance();
    if (current().kind != Token::Kind::kNumber) return expected("the number of bytes");
    const Token& number = current();
    // A size such as bytes<0> is reported at the number before the kind changes.
    if (number.number < 1 || number.number > kMaxFixedBytes) {
      errors_->push_back(
          {number.at, "bytes<N> holds 1 to " + std::to_string(kMaxFixedBytes) + " bytes"});
      return false;
    }
    out->kind = Type::Kind::kFixedBytes;
    out->size = number.number;
    advance();
    return punctuation(">");
  }

  const std::vector<Token>& tokens_;
  std::vector<Diagnostic>* errors_;
  size_t index_ = 0;
};

}  // namespace

bool Parser::parse(std::string_view text, Document* document, std::vector<Diagnostic>* errors) {
  const size_t before = errors->size();
  std::vector<Token> tokens;
  *document = Document();
  if (!Lexer::tokenize(text, &tokens, errors)) return false;
  if (!Reader(tokens, errors).document(document)) return false;
  // Counting against `before` allows `errors` to hold earlier entries, and a check that reports
  // yet returns true still fails the parse.
  return checkDocument(document, errors) && errors->size() == before;
}

}  // namespace vornix::idl
