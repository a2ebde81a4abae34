#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vornix::idl {

// Where something stands in an interface file: 1-based line, and 1-based
// column counted in bytes.
struct Position {
  uint32_t line = 1;
  uint32_t column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

// One error in an interface file.
struct Diagnostic {
  Position at;
  std::string message;
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// A type as written in an interface file. Lists hold their element type as
// the one entry of `element`; records and interfaces are named; `bytes<N>`
// keeps N in `size`.
struct Type {
  enum class Kind {
    kInt32,
    kInt64,
    kBool,
    kString,
    kBytes,
    kFixedBytes,
    kBinder,
    kFd,
    kList,
    kRecord,
    kInterface
  };
  Kind kind = Kind::kInt32;
  bool nullable = false;  // `string?` only
  std::string name;       // kRecord, kInterface
  uint32_t size = 0;      // kFixedBytes
  std::vector<Type> element;
  friend bool operator==(const Type&, const Type&) = default;
};

// A record field, a method argument or a method result. A field with
// `countOf` set is the int32 length of the later list field of that name,
// which then carries no length of its own.
struct Field {
  Type type;
  std::string name;
  std::string countOf;
  Position at;
  friend bool operator==(const Field&, const Field&) = default;
};

struct Method {
  std::string name;
  uint32_t code = 0;
  bool oneway = false;
  std::vector<Field> arguments;
  std::vector<Field> results;
  Position at;
  friend bool operator==(const Method&, const Method&) = default;
};

struct Record {
  std::string name;
  std::vector<Field> fields;
  Position at;
  friend bool operator==(const Record&, const Record&) = default;
};

struct Interface {
  std::string name;
  std::string descriptor;
  std::vector<Method> methods;
  Position at;
  friend bool operator==(const Interface&, const Interface&) = default;
};

// A parsed interface file: its package (the C++ namespace, one name a
// level), its records in declaration order, then its interfaces.
struct Document {
  std::vector<std::string> package;
  std::vector<Record> records;
  std::vector<Interface> interfaces;
  friend bool operator==(const Document&, const Document&) = default;
};

// The most bytes `bytes<N>` may hold: it is for small values of a known
// size, kept on the stack by generated code.
inline constexpr uint32_t kMaxFixedBytes = 1024;

// The lowest and highest transaction codes the platform keeps for queries
// every object may be asked (IBinder.h); no method may use one.
inline constexpr uint32_t kFirstPlatformCode = 0x5F000000;
inline constexpr uint32_t kLastPlatformCode = 0x5FFFFFFF;

// The definition text of a document in its one canonical form: what a
// generated service answers to the description query. It parses back to
// the same document, positions apart, and holds only ASCII.
std::string renderDocument(const Document& document);
// A type as the file spells it, e.g. `list<string?>`.
std::string renderType(const Type& type);

// `name` with its first letter upper-cased, as generated names take it:
// the code constant kAdd of the method add, writeItem for the record Item.
std::string capitalized(std::string name);
// The name of the code constant of the method `name`: kAdd for add.
std::string codeConstant(const std::string& name);

// The field of `fields` that counts the list `name`, or null.
const Field* counterOf(const std::vector<Field>& fields, const std::string& name);

}  // namespace vornix::idl
