// The interface language: what reads, in its canonical text, and every kind
// of error with the line and column where it is reported.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "Interface.h"
#include "Lexer.h"
#include "Parser.h"

namespace vornix::idl {

// Lets gtest print a Diagnostic as "line:column: message". gtest finds PrintTo by
// argument-dependent lookup, so it must stay in the namespace of Diagnostic; the error tests then
// show readable positions whenever two lists differ.
void PrintTo(const Diagnostic& value, std::ostream* os) {
  *os << value.at.line << ":" << value.at.column << ": " << value.message;
}

namespace {

using test::CaseName;

constexpr char kHead[] = "package p;\n";

// Parses `text` into a scratch document and returns only the diagnostics, so an error case is
// judged by its exact errors and not by what was built.
std::vector<Diagnostic> errorsOf(const std::string& text) {
  Document document;
  std::vector<Diagnostic> errors;
  const bool parsed = Parser::parse(text, &document, &errors);
  // Checked in every call: parse must report success exactly when it left no diagnostics. A
  // failure with an empty list, or a success with errors, fails the calling case even when the
  // lists match.
  EXPECT_EQ(parsed, errors.empty());
  return errors;
}

// One text that must read without error, with the rendering expected from it.
struct ValidCase {
  const char* name;
  std::string text;
  std::string canonical;  // empty: the text is canonical already
};
// Names a case by its name alone, so long file texts stay out of test names and failure output.
void PrintTo(const ValidCase& value, std::ostream* os) { *os << value.name; }

class IdlValidTest : public testing::TestWithParam<ValidCase> {};

// Reads the text, renders it and compares the result with the canonical form. It then reads the
// rendering back to show it is a fixed point: rendering twice gives the same text.
TEST_P(IdlValidTest, ReadsAndRendersCanonically) {
  Document document;
  std::vector<Diagnostic> errors;
  // On failure, the collected diagnostics are printed through the Diagnostic PrintTo above.
  ASSERT_TRUE(Parser::parse(GetParam().text, &document, &errors)) << testing::PrintToString(errors);
  // An empty `canonical` means the input is expected back byte for byte, as in PackageOnly and
  // EveryType.
  const std::string expected =
      GetParam().canonical.empty() ? GetParam().text : GetParam().canonical;
  const std::string rendered = renderDocument(document);
  EXPECT_EQ(rendered, expected);
  // The canonical text reads back to the same document.
  Document again;
  // A canonical text that fails to read, or that renders differently the second time, breaks the
  // round trip even when the first comparison passed.
  ASSERT_TRUE(Parser::parse(rendered, &again, &errors)) << testing::PrintToString(errors);
  EXPECT_EQ(renderDocument(again), rendered);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, IdlValidTest,
    testing::Values(
        ValidCase{"PackageOnly", "package a.b.c;\n", ""},
        ValidCase{"EmptyInterface", "package p;\n\ninterface I {\n  descriptor \"x.I\";\n}\n", ""},
        ValidCase{"EveryType",
                  "package p;\n\nrecord R {\n  int32 a;\n  int64 b;\n  bool c;\n  string d;\n"
                  "  string? e;\n  bytes f;\n  binder g;\n  I h;\n  list<list<string?>> i;\n}\n\n"
                  "interface I {\n  descriptor \"x.I\";\n  m(R r) -> (R s) = 1;\n}\n", ""},
        ValidCase{"FileDescriptorsWhereverTypesGo",
                  "package p;\n\nrecord R {\n  fd a;\n  list<fd> b;\n  int32 n = size(c);\n"
                  "  list<list<fd>> c;\n}\n\ninterface I {\n  descriptor \"x.I\";\n"
                  "  m(fd a, list<fd> b, R r) -> (fd c, list<R> d) = 1;\n  oneway n(fd a) = 2;\n}\n", ""},
        ValidCase{"CommentsSpacingAndHexCodes",
                  "// héllo, in UTF-8\npackage   p ; interface I{descriptor\"x.I\";// a\n"
                  "\tm()->()=0x10;oneway n ( string s )= 4294967295 ;}",
                  "package p;\n\ninterface I {\n  descriptor \"x.I\";\n  m() = 16;\n"
                  "  oneway n(string s) = 4294967295;\n}\n"},
        ValidCase{"CodesJustOutsideThePlatformRange",
                  std::string(kHead) + "\ninterface I {\n  descriptor \"x.I\";\n"
                  "  a() = 1593835519;\n  b() = 1610612736;\n}\n", ""},
        ValidCase{"ReferenceToALaterInterface",
                  std::string(kHead) + "\nrecord R {\n  J j;\n}\n\ninterface I {\n"
                  "  descriptor \"x.I\";\n  m(J j, R r) = 1;\n}\n\ninterface J {\n"
                  "  descriptor \"x.J\";\n}\n", ""},
        ValidCase{"SizeFieldsInRecordsAndParameters",
                  std::string(kHead) + "\nrecord R {\n  int32 n = size(xs);\n  list<int32> xs;\n}\n\n"
                  "interface I {\n  descriptor \"x.I\";\n"
                  "  list(string? after) -> (int32 count = size(names), int32 total, "
                  "list<string> names, bool more) = 2;\n}\n", ""},
        ValidCase{"FixedBytesWhereverTypesGo",
                  "package p;\n\nrecord R {\n  bytes < 0x10 > a;\n  list<bytes<1>> b;\n}\n\n"
                  "interface I {\n  descriptor \"x.I\";\n  m(bytes<1024> a) -> (bytes<4> b, R r) = 1;\n}\n",
                  "package p;\n\nrecord R {\n  bytes<16> a;\n  list<bytes<1>> b;\n}\n\n"
                  "interface I {\n  descriptor \"x.I\";\n  m(bytes<1024> a) -> (bytes<4> b, R r) = 1;\n}\n"},
        ValidCase{"DeepestNesting",
                  std::string(kHead) + "\nrecord R {\n  list<list<list<list<list<list<list<list<"
                  "list<list<list<list<list<list<list<int32>>>>>>>>>>>>>>> x;\n}\n", ""}),
    CaseName());
// clang-format on

struct ErrorCase {
  const char* name;
  std::string text;
  // Every diagnostic expected, in the order reported; each pairs a 1-based line and column with
  // the exact message.
  std::vector<Diagnostic> errors;
};
// Names a case by its name alone, as for the valid cases.
void PrintTo(const ErrorCase& value, std::ostream* os) { *os << value.name; }

class IdlErrorTest : public testing::TestWithParam<ErrorCase> {};

// Compares whole lists with operator==, so a missing, extra or reordered diagnostic fails, and so
// does a wrong column.
TEST_P(IdlErrorTest, ReportsEveryErrorWhereItIs) {
  EXPECT_EQ(errorsOf(GetParam().text), GetParam().errors);
}

// Wraps methods in an interface that starts on line 2.
std::string methods(const std::string& body) {
  return std::string(kHead) + "interface I {\n  descriptor \"x.I\";\n" + body + "}\n";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Lexing, IdlErrorTest,
    testing::Values(
        ErrorCase{"UnexpectedCharacter", "package p;\n  @", {{{2, 3}, "unexpected character '@'"}}},
        ErrorCase{"ControlCharacter", "package p;\x01", {{{1, 11}, "unexpected control character 0x01"}}},
        ErrorCase{"BadUtf8OutsideComment", "package p;\xff", {{{1, 11}, "invalid UTF-8"}}},
        ErrorCase{"NonAsciiOutsideComment", "package \xc3\xa9;",
                  {{{1, 9}, "unexpected non-ASCII character outside a comment"}}},
        ErrorCase{"BadUtf8InComment", "// ok\n// bad \xc3 here\npackage p;", {{{2, 8}, "invalid UTF-8"}}},
        ErrorCase{"LoneSurrogateInComment", "//\xed\xa0\x80\npackage p;", {{{1, 3}, "invalid UTF-8"}}},
        ErrorCase{"UnterminatedString", "package p; interface I { descriptor \"x.I;\n}",
                  {{{1, 37}, "unterminated string"}}},
        ErrorCase{"NonAsciiInString", "package p;\"a\xc3\xa9\"",
                  {{{1, 13}, "a string may hold only printable ASCII characters, without '\\'"}}},
        ErrorCase{"BackslashInString", "package p;\"a\\\"",
                  {{{1, 13}, "a string may hold only printable ASCII characters, without '\\'"}}},
        ErrorCase{"NumberTooLarge", "package p; 4294967296", {{{1, 12}, "number too large (at most 4294967295)"}}},
        ErrorCase{"BadNumber", "package p; 12ab 0x 0xg", {{{1, 12}, "bad number '12ab'"},
                                                       {{1, 17}, "bad number '0x'"},
                                                       {{1, 20}, "bad number '0xg'"}}},
        ErrorCase{"NameTooLong", "package " + std::string(65, 'a') + ";",
                  {{{1, 9}, "name too long (at most 64 characters)"}}},
        ErrorCase{"FileTooLarge", std::string(Lexer::kMaxFileBytes + 1, ' '),
                  {{{1, 1}, "file too large (at most 1048576 bytes)"}}},
        ErrorCase{"TooManyErrors", std::string(30, '@'), [] {
                    // Thirty '@' characters on one line. The expected list has nineteen
                    // unexpected-character errors, one for each of columns 1 to 19, and then the
                    // stop notice.
                    std::vector<Diagnostic> errors;
                    for (uint32_t i = 1; i < 20; ++i) errors.push_back({{1, i}, "unexpected character '@'"});
                    // The stop notice carries column 21. Column 20 gets no entry of its own, and
                    // the characters after it get none at all, so reporting halts after the
                    // notice.
                    errors.push_back({{1, 21}, "too many errors; stopped"});
                    return errors;
                  }()}),
    CaseName());

// Grammar errors. Every case here expects a single diagnostic at the token where the grammar
// failed, naming what was expected and what was found, or at end of file.
INSTANTIATE_TEST_SUITE_P(
    Syntax, IdlErrorTest,
    testing::Values(
        ErrorCase{"Empty", "", {{{1, 1}, "expected 'package', found end of file"}}},
        ErrorCase{"NoPackage", "interface I {}", {{{1, 1}, "expected 'package', found 'interface'"}}},
        ErrorCase{"PackageWithoutSemicolon", "package a.b\nrecord",
                  {{{2, 1}, "expected ';', found 'record'"}}},
        ErrorCase{"StrayDeclaration", "package p; 12", {{{1, 12}, "expected 'record' or 'interface', found number 12"}}},
        ErrorCase{"NoDescriptor", "package p; interface I { m() = 1; }",
                  {{{1, 26}, "expected 'descriptor', found 'm'"}}},
        ErrorCase{"DescriptorNotAString", "package p; interface I { descriptor x.I; }",
                  {{{1, 37}, "expected the descriptor as a string, found 'x'"}}},
        ErrorCase{"NoCode", methods("  m();\n"), {{{4, 6}, "expected '=', found ';'"}}},
        ErrorCase{"CodeNotANumber", methods("  m() = \"1\";\n"),
                  {{{4, 9}, "expected the transaction code, found string \"1\""}}},
        ErrorCase{"MissingComma", methods("  m(int32 a int32 b) = 1;\n"),
                  {{{4, 13}, "expected ',' or ')', found 'int32'"}}},
        ErrorCase{"TrailingComma", methods("  m(int32 a,) = 1;\n"), {{{4, 13}, "expected a name, found ')'"}}},
        ErrorCase{"UnclosedInterface", std::string(kHead) + "interface I {\n  descriptor \"x.I\";\n  m() = 1;\n",
                  {{{5, 1}, "expected a name, found end of file"}}},
        ErrorCase{"FieldWithoutName", "package p; record R { int32; }",
                  {{{1, 28}, "expected a name, found ';'"}}},
        ErrorCase{"SizeWithoutList", "package p; record R { int32 n = size(); }",
                  {{{1, 38}, "expected a name, found ')'"}}},
        ErrorCase{"UnclosedList", "package p; record R { list<int32 x; }",
                  {{{1, 34}, "expected '>', found 'x'"}}},
        ErrorCase{"NullableInt", "package p; record R { int32? x; }",
                  {{{1, 28}, "'?' may follow only 'string'"}}},
        ErrorCase{"NullableList", "package p; record R { list<string>? x; }",
                  {{{1, 35}, "'?' may follow only 'string'"}}},
        ErrorCase{"NullableFd", "package p; record R { fd? x; }",
                  {{{1, 25}, "'?' may follow only 'string'"}}},
        ErrorCase{"FdWithoutName", "package p; record R { list<fd> ; }",
                  {{{1, 32}, "expected a name, found ';'"}}},
        ErrorCase{"FixedBytesOfNone", "package p; record R { bytes<0> x; }",
                  {{{1, 29}, "bytes<N> holds 1 to 1024 bytes"}}},
        ErrorCase{"FixedBytesTooMany", "package p; record R { bytes<1025> x; }",
                  {{{1, 29}, "bytes<N> holds 1 to 1024 bytes"}}},
        ErrorCase{"FixedBytesOfAType", "package p; record R { bytes<int32> x; }",
                  {{{1, 29}, "expected the number of bytes, found 'int32'"}}},
        ErrorCase{"FixedBytesUnclosed", "package p; record R { bytes<16 x; }",
                  {{{1, 32}, "expected '>', found 'x'"}}},
        ErrorCase{"NullableFixedBytes", "package p; record R { bytes<4>? x; }",
                  {{{1, 31}, "'?' may follow only 'string'"}}},
        ErrorCase{"TooDeep", "package p; record R { " + [] {
                    // An unclosed run of 100000 "list<" openings, far past the nesting limit.
                    std::string deep;
                    // "package p; record R { " fills columns 1 to 22, so the first "list<" starts
                    // at column 23. At five characters each, the seventeenth starts at 23 + 16 * 5
                    // = 103, the column the error names. The sixteenth level is accepted, the
                    // seventeenth is not, and the whole run yields only one diagnostic.
                    for (int i = 0; i < 100000; ++i) deep += "list<";
                    return deep;
                  }(), {{{1, 103}, "types nest too deep (at most 16 levels)"}}}),
    CaseName());

// Rules checked on text that reads: reserved and type words as names, underscores, clashes with
// names the generated code declares, the order of records, size fields, descriptors and codes.
// Some cases expect several diagnostics, one for each offending item, in source order.
INSTANTIATE_TEST_SUITE_P(
    Rules, IdlErrorTest,
    testing::Values(
        ErrorCase{"KeywordAsName", "package p; record class { int32 x; }",
                  {{{1, 12}, "'class' is a reserved word"}}},
        ErrorCase{"TypeWordAsDeclaration", "package p; record list { int32 x; }",
                  {{{1, 12}, "'list' is the name of a type"}}},
        ErrorCase{"FdAsDeclaration", "package p; interface fd { descriptor \"x\"; }",
                  {{{1, 12}, "'fd' is the name of a type"}}},
        ErrorCase{"KeywordInPackage", "package p.std;", {{{1, 1}, "'std' is a reserved word"}}},
        ErrorCase{"Underscores", "package p; record R { int32 _a; int32 b_; int32 c__d; }",
                  {{{1, 29}, "'_a': names may not begin or end with '_' or hold '__'"},
                   {{1, 39}, "'b_': names may not begin or end with '_' or hold '__'"},
                   {{1, 49}, "'c__d': names may not begin or end with '_' or hold '__'"}}},
        ErrorCase{"DuplicateDeclaration", "package p; record R { int32 x; }\ninterface R { descriptor \"x\"; }",
                  {{{2, 1}, "'R' is already declared at 1:12"}}},
        ErrorCase{"GeneratedNameClash", "package p; record IClient { int32 x; }\ninterface I { descriptor \"x\"; }",
                  {{{2, 1}, "the generated name 'IClient' of 'I' clashes with 'IClient' at 1:12"}}},
        ErrorCase{"ParcelFunctionClash", "package p; record GetReply { int32 x; }\n"
                  "interface I { descriptor \"x\"; get() -> (GetReply r) = 1; }",
                  {{{2, 31}, "the generated name 'writeGetReply' of 'get' clashes with the record 'GetReply' at 1:12"}}},
        ErrorCase{"DuplicateField", "package p; record R { int32 x; string x; }",
                  {{{1, 39}, "'x' is already declared at 1:29"}}},
        ErrorCase{"FieldNamedAfterDeclaration", "package p; record R { int32 R; }",
                  {{{1, 29}, "'R' is the name of the declaration at 1:12"}}},
        ErrorCase{"ArgumentNamedAfterRecordFunction", "package p; record Item { int32 x; }\n"
                  "interface I { descriptor \"x\"; put(Item writeItem) = 1; }",
                  {{{2, 40}, "'writeItem' is a name the generated code declares for 'Item' at 1:12"}}},
        ErrorCase{"MethodNamedAfterGeneratedClass", "package p; interface I { descriptor \"x\"; IClient() = 1; }",
                  {{{1, 42}, "'IClient' is a name the generated code declares for 'I' at 1:12"}}},
        ErrorCase{"EmptyRecord", "package p; record R { }", {{{1, 12}, "record 'R' has no fields"}}},
        ErrorCase{"UnknownType", "package p; record R { Nope x; }", {{{1, 28}, "unknown type 'Nope'"}}},
        ErrorCase{"RecordHoldsItself", "package p; record R { list<R> x; }",
                  {{{1, 31}, "record 'R' must be declared before the record that holds it, and not hold itself"}}},
        ErrorCase{"RecordUsedBeforeDeclared", "package p; record A { B b; }\nrecord B { int32 x; }",
                  {{{1, 25}, "record 'B' must be declared before the record that holds it, and not hold itself"}}},
        ErrorCase{"SizeNotInt32", "package p; record R { int64 n = size(x); list<int32> x; }",
                  {{{1, 29}, "the size of a list is an int32"}}},
        ErrorCase{"SizeIsAnFd", "package p; record R { fd n = size(x); list<fd> x; }",
                  {{{1, 26}, "the size of a list is an int32"}}},
        ErrorCase{"SizeOfNoList", "package p; record R { int32 n = size(x); int32 x; }",
                  {{{1, 29}, "'n' is the size of 'x', which must be a list after it in the same parentheses"}}},
        ErrorCase{"SizeAfterList", "package p; record R { list<int32> x; int32 n = size(x); }",
                  {{{1, 44}, "'n' is the size of 'x', which must be a list after it in the same parentheses"}}},
        ErrorCase{"SizeAcrossParentheses", methods("  m(int32 n = size(x)) -> (list<int32> x) = 1;\n"),
                  {{{4, 11}, "'n' is the size of 'x', which must be a list after it in the same parentheses"}}},
        ErrorCase{"TwoSizes", "package p; record R { int32 n = size(x); int32 m = size(x); list<int32> x; }",
                  {{{1, 48}, "the size of 'x' is already 'n'"}}},
        ErrorCase{"EmptyDescriptor", "package p; interface I { descriptor \"\"; }",
                  {{{1, 12}, "the descriptor must be 1 to 1024 characters long"}}},
        ErrorCase{"LongDescriptor", "package p; interface I { descriptor \"" + std::string(1025, 'd') + "\"; }",
                  {{{1, 12}, "the descriptor must be 1 to 1024 characters long"}}},
        ErrorCase{"SharedDescriptor", "package p; interface I { descriptor \"x\"; }\ninterface J { descriptor \"x\"; }",
                  {{{2, 1}, "descriptor \"x\" is already used by 'I'"}}},
        ErrorCase{"DuplicateMethod", methods("  m() = 1;\n  m() = 2;\n"),
                  {{{5, 3}, "'m' clashes with the method at 4:3"}}},
        ErrorCase{"MethodsWithTheSameConstant", methods("  m() = 1;\n  M() = 2;\n"),
                  {{{5, 3}, "'M' clashes with the method at 4:3"}}},
        ErrorCase{"MemberName", methods("  descriptor() = 1;\n"),
                  {{{4, 3}, "'descriptor' is the name of a member of the generated classes"}}},
        ErrorCase{"BaseMemberName", methods("  onTransact() = 1;\n"),
                  {{{4, 3}, "'onTransact' is the name of a member of the generated classes"}}},
        ErrorCase{"DuplicateCode", methods("  a() = 7;\n  b() = 0x7;\n"),
                  {{{5, 3}, "code 7 is already used by 'a'"}}},
        ErrorCase{"PlatformCodes", methods("  a() = 0x5f000000;\n  b() = 0x5f445343;\n  c() = 0x5fffffff;\n"),
                  {{{4, 3}, "code 1593835520 is kept for the platform (0x5f000000 to 0x5fffffff)"},
                   {{5, 3}, "code 1598313283 is kept for the platform (0x5f000000 to 0x5fffffff)"},
                   {{6, 3}, "code 1610612735 is kept for the platform (0x5f000000 to 0x5fffffff)"}}},
        ErrorCase{"OnewayWithResults", methods("  oneway m() -> (int32 x) = 1;\n"),
                  {{{4, 24}, "a one-way method has no results"}}},
        ErrorCase{"ArgumentAndResultShareAName", methods("  m(int32 x) -> (int32 x) = 1;\n"),
                  {{{4, 24}, "'x' is already declared at 4:11"}}},
        ErrorCase{"DefinitionTooLong", [] {
                    // Builds an interface of 3000 methods, each with a long argument name, so the
                    // rendered definition outgrows the size the message names.
                    std::string body;
                    for (int i = 0; i < 3000; ++i) {
                      // Names and codes are both numbered from 0, so every method name and every
                      // code differs. No clash or duplicate-code error comes before the length
                      // check.
                      body += "  method" + std::to_string(i) + "(string aLongArgumentName) = " +
                              std::to_string(i) + ";\n";
                    }
                    // Wrapped by methods(), so the text is otherwise valid. The single error is
                    // expected at 1:1, the start of the file, and not at any one method.
                    return methods(body);
                  }(), {{{1, 1}, "the definition text would be 138828 bytes long, more than the 65536 a service may answer"}}}),
    CaseName());
// clang-format on

}  // namespace
}  // namespace vornix::idl
