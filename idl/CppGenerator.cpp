#include "CppGenerator.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vornix::idl {
namespace {

// Every platform name is written in full, so that no name of the package
// can hide it.
constexpr char kV[] = "::vornix::";

// Locals of the generated code begin with '_' or end with '_' after a name
// of the file; names of the file do neither, so they never meet.
std::string local(const Field& field) { return field.name + "_"; }
std::string sizeLocal(const std::string& list) { return "_size_" + list; }

std::string codeName(const Method& method) { return codeConstant(method.name); }

std::string cppType(const Type& type) {
  switch (type.kind) {
    case Type::Kind::kInt32: return "std::int32_t";
    case Type::Kind::kInt64: return "std::int64_t";
    case Type::Kind::kBool: return "bool";
    case Type::Kind::kString: return type.nullable ? "std::optional<std::string>" : "std::string";
    case Type::Kind::kBytes: return "std::vector<std::uint8_t>";
    case Type::Kind::kFixedBytes:
      return "std::array<std::uint8_t, " + std::to_string(type.size) + ">";
    case Type::Kind::kBinder:
    case Type::Kind::kInterface: return std::string(kV) + "sp<" + kV + "IBinder>";
    case Type::Kind::kFd: return "int";
    case Type::Kind::kList: return "std::vector<" + cppType(type.element.front()) + ">";
    case Type::Kind::kRecord: return type.name;
  }
  return "";
}

bool byValue(const Type& type) {
  return type.kind == Type::Kind::kInt32 || type.kind == Type::Kind::kInt64 ||
         type.kind == Type::Kind::kBool || type.kind == Type::Kind::kFd;
}
// A value not yet given: no descriptor rather than standard input.
std::string initializer(const Type& type) { return type.kind == Type::Kind::kFd ? "{-1}" : "{}"; }
std::string inType(const Type& type) {
  return byValue(type) ? cppType(type) : "const " + cppType(type) + "&";
}

bool usesInterfaceReference(const Type& type) {
  if (type.kind == Type::Kind::kList) return usesInterfaceReference(type.element.front());
  return type.kind == Type::Kind::kInterface;
}
bool usesInterfaceReference(const std::vector<Field>& fields) {
  for (const Field& field : fields) {
    if (usesInterfaceReference(field.type)) return true;
  }
  return false;
}

const Record& recordNamed(const Document& document, const std::string& name) {
  return *std::find_if(document.records.begin(), document.records.end(),
                       [&](const Record& record) { return record.name == name; });
}

// Whether a value of `type` holds a descriptor; records hold only records
// declared before them, so this ends.
bool holdsDescriptor(const Document& document, const Type& type) {
  switch (type.kind) {
    case Type::Kind::kFd: return true;
    case Type::Kind::kList: return holdsDescriptor(document, type.element.front());
    case Type::Kind::kRecord:
      for (const Field& field : recordNamed(document, type.name).fields) {
        if (holdsDescriptor(document, field.type)) return true;
      }
      return false;
    default: return false;
  }
}
bool holdsDescriptor(const Document& document, const std::vector<Field>& fields) {
  for (const Field& field : fields) {
    if (holdsDescriptor(document, field.type)) return true;
  }
  return false;
}

// Text with indentation.
class Code {
 public:
  void line(const std::string& text) {
    if (!text.empty()) text_.append(2 * static_cast<size_t>(depth_), ' ');
    text_ += text;
    text_ += '\n';
  }
  void open(const std::string& text) {
    line(text);
    ++depth_;
  }
  // An access specifier, one space in from the class it belongs to.
  void access(const std::string& text) {
    text_.append(2 * static_cast<size_t>(depth_ - 1) + 1, ' ');
    text_ += text + "\n";
  }
  void close(const std::string& text = "}") {
    --depth_;
    line(text);
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
  int depth_ = 0;
};

// A parcel as generated code reaches it: `access` is `name.` or `name->`,
// `pointer` the expression of its address.
struct ParcelRef {
  std::string access;
  std::string pointer;
};

// Writing values: every write is checked, so that a value that cannot be
// encoded stops the call at once with its status.
class Writer {
 public:
  Writer(Code* code, ParcelRef parcel) : code_(code), parcel_(std::move(parcel)) {}

  // The fields of one parenthesised list or record, their values being
  // `valueOf(field)`.
  template <typename ValueOf>
  void fields(const std::vector<Field>& fields, ValueOf valueOf) {
    for (const Field& field : fields) {
      if (!field.countOf.empty()) {
        const auto list = std::find_if(fields.begin(), fields.end(),
                                       [&](const Field& f) { return f.name == field.countOf; });
        size(valueOf(*list));
      } else {
        value(field.type, valueOf(field), 1, counterOf(fields, field.name) != nullptr);
      }
    }
  }

 private:
  void checked(const std::string& call) {
    code_->line("if (" + std::string(kV) + "status_t _status = " + call + "; _status != " + kV +
                "OK) return _status;");
  }

  void size(const std::string& list) {
    // A list longer than a parcel can hold would not fit an int32 either.
    code_->line("if (" + list + ".size() > " + kV + "Parcel::kMaxDataSize) return " + kV +
                "TOO_LARGE;");
    checked(parcel_.access + "writeInt32(static_cast<std::int32_t>(" + list + ".size()))");
  }

  void value(const Type& type, const std::string& value, int depth, bool counted) {
    const std::string& p = parcel_.access;
    switch (type.kind) {
      case Type::Kind::kInt32: checked(p + "writeInt32(" + value + ")"); return;
      case Type::Kind::kInt64: checked(p + "writeInt64(" + value + ")"); return;
      case Type::Kind::kBool: checked(p + "writeBool(" + value + ")"); return;
      case Type::Kind::kString:
        checked(type.nullable ? "(" + value + " ? " + p + "writeUtf8AsString16(*" + value +
                                    ") : " + p + "writeNullString16())"
                              : p + "writeUtf8AsString16(" + value + ")");
        return;
      case Type::Kind::kBytes: checked(p + "writeByteArray(" + value + ")"); return;
      case Type::Kind::kFixedBytes:
        checked(p + "writeFixedBytes(" + value + ".data(), " + value + ".size())");
        return;
      case Type::Kind::kBinder:
      case Type::Kind::kInterface: checked(p + "writeStrongBinder(" + value + ")"); return;
      case Type::Kind::kFd: checked(p + "writeFileDescriptor(" + value + ")"); return;
      case Type::Kind::kRecord:
        checked("write" + capitalized(type.name) + "(" + parcel_.pointer + ", " + value + ")");
        return;
      case Type::Kind::kList: {
        if (!counted) size(value);
        const std::string item = "_item" + std::to_string(depth);
        code_->open("for (const auto& " + item + " : " + value + ") {");
        this->value(type.element.front(), item, depth + 1, false);
        code_->close();
        return;
      }
    }
  }

  Code* code_;
  ParcelRef parcel_;
};

// Reading values: every read is bounds-checked by the parcel, and every
// count is checked against the bytes left before anything is kept for it,
// so a hostile count costs nothing. A failed read returns `failure`.
class Reader {
 public:
  Reader(Code* code, std::string parcel, std::string failure)
      : code_(code), parcel_(std::move(parcel)), failure_(std::move(failure)) {}

  template <typename TargetOf>
  void fields(const std::vector<Field>& fields, TargetOf targetOf) {
    for (const Field& field : fields) {
      if (!field.countOf.empty()) {
        const std::string size = sizeLocal(field.countOf);
        code_->line("std::int32_t " + size + " = 0;");
        code_->line("if (" + parcel_ + ".readInt32(&" + size + ") != " + kV + "OK || " + size +
                    " < 0) return " + failure_ + ";");
      } else {
        const bool counted = counterOf(fields, field.name) != nullptr;
        value(field.type, targetOf(field), 1, counted ? sizeLocal(field.name) : "");
      }
    }
  }

 private:
  void checked(const std::string& call) {
    code_->line("if (" + call + " != " + kV + "OK) return " + failure_ + ";");
  }

  // Reads into the lvalue `target`; a list whose size was read before
  // names it in `size`.
  void value(const Type& type, const std::string& target, int depth, const std::string& size) {
    const std::string p = parcel_ + ".";
    switch (type.kind) {
      case Type::Kind::kInt32: checked(p + "readInt32(&" + target + ")"); return;
      case Type::Kind::kInt64: checked(p + "readInt64(&" + target + ")"); return;
      case Type::Kind::kBool: checked(p + "readBool(&" + target + ")"); return;
      case Type::Kind::kString:
        checked(p + (type.nullable ? "readNullableUtf8FromString16(&" : "readUtf8FromString16(&") +
                target + ")");
        return;
      case Type::Kind::kBytes: checked(p + "readByteArray(&" + target + ")"); return;
      case Type::Kind::kFixedBytes:
        checked(p + "readFixedBytes(" + target + ".data(), " + target + ".size())");
        return;
      case Type::Kind::kBinder: checked(p + "readStrongBinder(&" + target + ")"); return;
      case Type::Kind::kFd: checked(p + "readFileDescriptor(&" + target + ")"); return;
      case Type::Kind::kInterface:
        checked("readReference(" + parcel_ + ", " + type.name + "::kDescriptor, &" + target + ")");
        return;
      case Type::Kind::kRecord:
        checked("read" + capitalized(type.name) + "(" + parcel_ + ", &" + target + ")");
        return;
      case Type::Kind::kList: list(type, target, depth, size); return;
    }
  }

  void list(const Type& type, const std::string& target, int depth, const std::string& size) {
    const std::string n = std::to_string(depth);
    code_->open("{");
    std::string count = size;
    if (count.empty()) {
      count = "_count" + n;
      code_->line("std::int32_t " + count + " = 0;");
      checked(parcel_ + ".readInt32(&" + count + ")");
    }
    // Every element takes at least one word.
    code_->line("if (" + count + " < 0 || static_cast<std::size_t>(" + count + ") > " + parcel_ +
                ".dataAvail() / 4) return " + failure_ + ";");
    code_->line(target + ".clear();");
    code_->open("for (std::int32_t _i" + n + " = 0; _i" + n + " < " + count + "; ++_i" + n + ") {");
    const std::string item = "_item" + n;
    code_->line(cppType(type.element.front()) + " " + item + initializer(type.element.front()) +
                ";");
    value(type.element.front(), item, depth + 1, "");
    code_->line(target + ".push_back(std::move(" + item + "));");
    code_->close();
    code_->close();
  }

  Code* code_;
  std::string parcel_;
  std::string failure_;
};

// Duplicating the descriptors of results read from a reply, which the reply
// owns, into `_copies`, which closes them again unless the call succeeds:
// the caller is handed descriptors of its own, and none leaks on the way.
class Duplicator {
 public:
  Duplicator(Code* code, const Document& document) : code_(code), document_(document) {}

  void value(const Type& type, const std::string& target, int depth) {
    if (!holdsDescriptor(document_, type)) return;
    switch (type.kind) {
      case Type::Kind::kFd:
        code_->line("if (" + std::string(kV) + "status_t _status = _copies.take(&" + target +
                    "); _status != " + kV + "OK) return _status;");
        return;
      case Type::Kind::kList: {
        const std::string item = "_item" + std::to_string(depth);
        code_->open("for (auto& " + item + " : " + target + ") {");
        value(type.element.front(), item, depth + 1);
        code_->close();
        return;
      }
      case Type::Kind::kRecord:
        for (const Field& field : recordNamed(document_, type.name).fields) {
          if (field.countOf.empty()) value(field.type, target + "." + field.name, depth);
        }
        return;
      default: return;
    }
  }

 private:
  Code* code_;
  const Document& document_;
};

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

// The C++ parameters of a method: arguments in, results out, then `extra`.
std::string parameters(const Method& method, const std::string& extra) {
  std::vector<std::string> list;
  for (const Field& field : method.arguments) {
    if (field.countOf.empty()) list.push_back(inType(field.type) + " " + field.name);
  }
  for (const Field& field : method.results) {
    if (field.countOf.empty()) list.push_back(cppType(field.type) + "* " + field.name);
  }
  if (!extra.empty()) list.push_back(extra);
  return joined(list, ", ");
}

// The parameters of a parcel function: `in` fields by value or const&, `out`
// fields as pointers, each named `nameOf(field)`; size fields are none.
template <typename NameOf>
std::string codecParameters(const std::string& parcel, const std::vector<Field>& in,
                            const std::vector<Field>& out, NameOf nameOf) {
  std::vector<std::string> list{parcel};
  for (const Field& field : in) {
    if (field.countOf.empty()) list.push_back(inType(field.type) + " " + nameOf(field));
  }
  for (const Field& field : out) {
    if (field.countOf.empty()) list.push_back(cppType(field.type) + "* " + nameOf(field));
  }
  return joined(list, ", ");
}

std::string plainName(const Field& field) { return field.name; }
// Where a parcel function reads a value before it hands it out.
std::string readLocal(const Field& field) { return "_v_" + field.name; }

// The four parcel functions of a method, declared (`owner` empty, names as
// the file gives them) or defined (`owner` the struct, names as locals).
struct Codec {
  std::string request, readRequest, reply, readReply;
};
template <typename NameOf>
Codec codecSignatures(const Method& method, const std::string& owner, NameOf nameOf) {
  const std::string v = kV;
  const std::string m = capitalized(method.name);
  const std::string scope = owner.empty() ? "" : owner + "::";
  const std::string head = (owner.empty() ? "static " : "") + v + "status_t " + scope;
  const std::vector<Field> none;
  return {
      head + "write" + m + "Request(" +
          codecParameters(v + "Parcel* _parcel", method.arguments, none, nameOf) + ")",
      head + "read" + m + "Request(" +
          codecParameters("const " + v + "Parcel& _parcel", none, method.arguments, nameOf) + ")",
      head + "write" + m + "Reply(" +
          codecParameters(v + "Parcel* _parcel", method.results, none, nameOf) + ")",
      head + "read" + m + "Reply(" +
          codecParameters("const " + v + "Parcel& _parcel", none, method.results, nameOf) + ")"};
}

// A C++ string literal of `text`, one source line per line of text.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\\') out += '\\';
    if (c != '\n') {
      out += c;
    } else {
      out += i + 1 < text.size() ? "\\n\"\n    \"" : "\\n";
    }
  }
  return out + "\"";
}

void header(const Document& document, const std::string& origin, Code* code) {
  code->line("// Generated by vornix-idl from " + origin + "; do not edit.");
  code->line("#pragma once");
  code->line("");
  for (const char* include :
       {"<array>", "<cstddef>", "<cstdint>", "<optional>", "<string>", "<utility>", "<vector>", "",
        "<vornix/IBinder.h>", "<vornix/LocalBinder.h>", "<vornix/Parcel.h>", "<vornix/RefBase.h>",
        "<vornix/Status.h>"}) {
    code->line(*include ? std::string("#include ") + include : "");
  }
  code->line("");
  code->line("namespace " + joined(document.package, "::") + " {");
  for (const Record& record : document.records) {
    code->line("");
    code->open("struct " + record.name + " {");
    for (const Field& field : record.fields) {
      if (field.countOf.empty()) {
        code->line(cppType(field.type) + " " + field.name + initializer(field.type) + ";");
      }
    }
    code->line("friend bool operator==(const " + record.name + "&, const " + record.name +
               "&) = default;");
    code->close("};");
    code->line("// The record's fields in order; BAD_VALUE when one does not read.");
    code->line(std::string(kV) + "status_t write" + capitalized(record.name) + "(" + kV +
               "Parcel* parcel, const " + record.name + "& value);");
    code->line(std::string(kV) + "status_t read" + capitalized(record.name) + "(const " + kV +
               "Parcel& parcel, " + record.name + "* value);");
  }
  for (const Interface& interface : document.interfaces) {
    const std::string& name = interface.name;
    code->line("");
    code->line("// " + interface.descriptor +
               ": its descriptor, transaction codes and definition.");
    code->open("struct " + name + " {");
    code->line("static constexpr char kDescriptor[] = \"" + interface.descriptor + "\";");
    for (const Method& method : interface.methods) {
      code->line("static constexpr std::uint32_t " + codeName(method) + " = " +
                 std::to_string(method.code) + ";");
    }
    code->line("// The definition text, the answer to DESCRIPTION_QUERY_CODE.");
    code->line("static const char* description();");
    if (!interface.methods.empty()) {
      code->line("");
      code->line("// The parcels of each method, which the client and service below use, for");
      code->line("// code that sends or answers them its own way: a request is the interface");
      code->line("// token and the arguments, a reply the results (methods with results only).");
      code->line("// Writes stop at the first value that cannot be written, with its status;");
      code->line("// reads return BAD_VALUE when the parcel does not read, leaving the outputs");
      code->line("// untouched. Descriptors read stay the parcel's.");
    }
    for (const Method& method : interface.methods) {
      const Codec codec = codecSignatures(method, "", plainName);
      code->line(codec.request + ";");
      code->line(codec.readRequest + ";");
      if (!method.results.empty()) {
        code->line(codec.reply + ";");
        code->line(codec.readReply + ";");
      }
    }
    code->close("};");
    code->line("");
    code->line("// Calls " + name + " on a binder: each method marshals its arguments, waits for");
    code->line("// the reply and unmarshals the results, which are left untouched unless it");
    code->line("// returns OK. NO_INIT without a binder, BAD_VALUE for a null result pointer or a");
    code->line("// string that is not UTF-8, FAILED_TRANSACTION for a reply that does not read;");
    code->line("// otherwise the binder's status. Thread-safe as the binder is.");
    bool receives = false, takes = false;
    for (const Method& method : interface.methods) {
      receives |= holdsDescriptor(document, method.results);
      takes |= holdsDescriptor(document, method.arguments);
    }
    if (receives) {
      code->line("// Descriptors among the results are duplicates the caller owns and closes");
      code->line("// (NO_MEMORY when one cannot be made); those among the arguments stay the");
      code->line("// caller's.");
    }
    code->open("class " + name + "Client {");
    code->access("public:");
    code->line("explicit " + name + "Client(" + kV + "sp<" + kV +
               "IBinder> binder) : binder_(std::move(binder)) {}");
    code->line("const " + std::string(kV) + "sp<" + kV +
               "IBinder>& binder() const { return binder_; }");
    for (const Method& method : interface.methods) {
      code->line(std::string(kV) + "status_t " + method.name + "(" + parameters(method, "") +
                 ") const;");
    }
    code->line("");
    code->access("private:");
    code->line(std::string(kV) + "sp<" + kV + "IBinder> binder_;");
    code->close("};");
    code->line("");
    code->line("// The base of a service of " + name + ": implement its methods. The generated");
    code->line(
        "// onTransact answers DESCRIPTION_QUERY_CODE, checks the interface token (BAD_VALUE");
    code->line("// otherwise), reads the arguments (BAD_VALUE when they do not read), calls the");
    code->line("// method and, when it returns OK, writes its results. Other codes go to");
    code->line("// onUnknownTransaction. Called on the runtime's threads (LocalBinder.h).");
    if (takes || receives) {
      code->line("// Descriptors among the arguments are the request's, open until the method");
      code->line("// returns (duplicate one to keep it); those among the results stay the");
      code->line("// service's, the reply taking duplicates.");
    }
    code->open("class " + name + "Service : public " + kV + "LocalBinder {");
    code->access("public:");
    code->line(name + "Service();");
    for (const Method& method : interface.methods) {
      code->line("virtual " + std::string(kV) + "status_t " + method.name + "(" +
                 parameters(method, "const " + std::string(kV) + "Caller& caller") + ") = 0;");
    }
    code->line("");
    code->access("protected:");
    code->line("// Codes the interface does not define; the default answers UNKNOWN_TRANSACTION.");
    code->line("virtual " + std::string(kV) +
               "status_t onUnknownTransaction(std::uint32_t code, const " + kV + "Parcel& data, " +
               kV + "Parcel* reply, const " + kV + "Caller& caller);");
    code->line(std::string(kV) + "status_t onTransact(std::uint32_t code, const " + kV +
               "Parcel& data, " + kV + "Parcel* reply, const " + kV + "Caller& caller) final;");
    code->close("};");
  }
  code->line("");
  code->line("}  // namespace " + joined(document.package, "::"));
}

void recordFunctions(const Record& record, Code* code) {
  const std::string type = record.name;
  code->line("");
  code->open(std::string(kV) + "status_t write" + capitalized(type) + "(" + kV +
             "Parcel* _parcel, const " + type + "& _value) {");
  Writer(code, {"_parcel->", "_parcel"}).fields(record.fields, [](const Field& field) {
    return "_value." + field.name;
  });
  code->line("return " + std::string(kV) + "OK;");
  code->close();
  code->line("");
  code->open(std::string(kV) + "status_t read" + capitalized(type) + "(const " + kV +
             "Parcel& _parcel, " + type + "* _value) {");
  Reader(code, "_parcel", std::string(kV) + "BAD_VALUE")
      .fields(record.fields, [](const Field& field) { return "_value->" + field.name; });
  code->line("return " + std::string(kV) + "OK;");
  code->close();
}

void clientMethod(const Document& document, const Interface& interface, const Method& method,
                  Code* code) {
  const std::string v = kV;
  code->line("");
  code->open(v + "status_t " + interface.name + "Client::" + method.name + "(" +
             parameters(method, "") + ") const {");
  code->line("if (!binder_) return " + v + "NO_INIT;");
  for (const Field& field : method.results) {
    if (field.countOf.empty()) {
      code->line("if (" + field.name + " == nullptr) return " + v + "BAD_VALUE;");
    }
  }
  std::vector<std::string> arguments{"&_request"};
  for (const Field& field : method.arguments) {
    if (field.countOf.empty()) arguments.push_back(field.name);
  }
  code->line(v + "Parcel _request;");
  code->line("if (" + v + "status_t _status = " + interface.name + "::write" +
             capitalized(method.name) + "Request(" + joined(arguments, ", ") +
             "); _status != " + v + "OK) return _status;");
  code->line(v + "Parcel _reply;");
  const std::string send = "binder_->sendTransaction(" + interface.name + "::" + codeName(method) +
                           ", _request, &_reply, " + (method.oneway ? v + "FLAG_ONEWAY" : "0") +
                           ")";
  if (method.results.empty()) {
    code->line("return " + send + ";");
    code->close();
    return;
  }
  code->line("if (" + v + "status_t _status = " + send + "; _status != " + v +
             "OK) return _status;");
  std::vector<std::string> results{"_reply"};
  for (const Field& field : method.results) {
    if (field.countOf.empty()) {
      code->line(cppType(field.type) + " " + local(field) + initializer(field.type) + ";");
      results.push_back("&" + local(field));
    }
  }
  code->line("if (" + interface.name + "::read" + capitalized(method.name) + "Reply(" +
             joined(results, ", ") + ") != " + v + "OK) return " + v + "FAILED_TRANSACTION;");
  if (holdsDescriptor(document, method.results)) {
    code->line("_fdCopies _copies;");
    for (const Field& field : method.results) {
      if (field.countOf.empty()) Duplicator(code, document).value(field.type, local(field), 1);
    }
    code->line("_copies.keep();");
  }
  for (const Field& field : method.results) {
    if (field.countOf.empty()) {
      code->line("*" + field.name + " = std::move(" + local(field) + ");");
    }
  }
  code->line("return " + v + "OK;");
  code->close();
}

void serviceCase(const Interface& interface, const Method& method, Code* code) {
  const std::string v = kV;
  code->open("case " + interface.name + "::" + codeName(method) + ": {");
  std::vector<std::string> call, read{"_data"};
  for (const Field& field : method.arguments) {
    if (field.countOf.empty()) {
      code->line(cppType(field.type) + " " + local(field) + initializer(field.type) + ";");
      call.push_back(local(field));
      read.push_back("&" + local(field));
    }
  }
  code->line("if (" + interface.name + "::read" + capitalized(method.name) + "Request(" +
             joined(read, ", ") + ") != " + v + "OK) return " + v + "BAD_VALUE;");
  for (const Field& field : method.results) {
    if (field.countOf.empty()) {
      code->line(cppType(field.type) + " " + local(field) + initializer(field.type) + ";");
      call.push_back("&" + local(field));
    }
  }
  call.push_back("_caller");
  const std::string invoke = method.name + "(" + joined(call, ", ") + ")";
  if (method.results.empty()) {
    code->line("return " + invoke + ";");
    code->close();
    return;
  }
  code->line("if (" + v + "status_t _status = " + invoke + "; _status != " + v +
             "OK) return _status;");
  std::vector<std::string> written{"_reply"};
  for (const Field& field : method.results) {
    if (field.countOf.empty()) written.push_back(local(field));
  }
  code->line("return " + interface.name + "::write" + capitalized(method.name) + "Reply(" +
             joined(written, ", ") + ");");
  code->close();
}

// The parcel functions of a method (Codec): what its client and service
// and any hand-written sender write and read.
void codecFunctions(const Interface& interface, const Method& method, Code* code) {
  const std::string v = kV;
  const Codec codec = codecSignatures(method, interface.name, local);
  code->line("");
  code->open(codec.request + " {");
  code->line("if (" + v + "status_t _status = _parcel->writeInterfaceToken(" + v + "String16(" +
             interface.name + "::kDescriptor)); _status != " + v + "OK) return _status;");
  Writer(code, {"_parcel->", "_parcel"}).fields(method.arguments, local);
  code->line("return " + v + "OK;");
  code->close();
  const auto reader = [&](const std::string& signature, const std::vector<Field>& fields,
                          bool token) {
    code->line("");
    code->open(signature + " {");
    if (token) {
      code->line("if (!_parcel.enforceInterface(" + v + "String16(" + interface.name +
                 "::kDescriptor))) return " + v + "BAD_VALUE;");
    }
    for (const Field& field : fields) {
      if (field.countOf.empty()) {
        code->line(cppType(field.type) + " " + readLocal(field) + initializer(field.type) + ";");
      }
    }
    Reader(code, "_parcel", v + "BAD_VALUE").fields(fields, readLocal);
    for (const Field& field : fields) {
      if (field.countOf.empty()) {
        code->line("*" + local(field) + " = std::move(" + readLocal(field) + ");");
      }
    }
    code->line("return " + v + "OK;");
    code->close();
  };
  reader(codec.readRequest, method.arguments, true);
  if (method.results.empty()) return;
  code->line("");
  code->open(codec.reply + " {");
  Writer(code, {"_parcel->", "_parcel"}).fields(method.results, local);
  code->line("return " + v + "OK;");
  code->close();
  reader(codec.readReply, method.results, false);
}

void serviceFunctions(const Interface& interface, Code* code) {
  const std::string v = kV;
  const std::string service = interface.name + "Service";
  code->line("");
  code->line(service + "::" + service + "() : " + v + "LocalBinder(" + v + "String16(" +
             interface.name + "::kDescriptor)) {}");
  code->line("");
  code->line(v + "status_t " + service + "::onUnknownTransaction(std::uint32_t, const " + v +
             "Parcel&, " + v + "Parcel*, const " + v + "Caller&) {");
  code->line("  return " + v + "UNKNOWN_TRANSACTION;");
  code->line("}");
  code->line("");
  code->open(v + "status_t " + service + "::onTransact(std::uint32_t _code, const " + v +
             "Parcel& _data, " + v + "Parcel* _reply, const " + v + "Caller& _caller) {");
  code->open("switch (_code) {");
  code->line("case " + v + "DESCRIPTION_QUERY_CODE:");
  code->line("  return _reply->writeUtf8AsString16(" + interface.name + "::description());");
  for (const Method& method : interface.methods) serviceCase(interface, method, code);
  code->line("default:");
  code->line("  return onUnknownTransaction(_code, _data, _reply, _caller);");
  code->close();
  code->close();
}

void source(const Document& document, const std::string& stem, const std::string& origin,
            Code* code) {
  const std::string v = kV;
  code->line("// Generated by vornix-idl from " + origin + "; do not edit.");
  code->line("#include \"" + stem + ".h\"");
  code->line("");
  code->line("#include <fcntl.h>");
  code->line("#include <unistd.h>");
  code->line("");
  code->line("#include <utility>");
  code->line("#include <vector>");
  code->line("");
  code->line("#include <vornix/String16.h>");
  code->line("");
  code->line("namespace " + joined(document.package, "::") + " {");
  code->line("namespace {");
  code->line("");
  code->line("constexpr char kDescription[] =");
  code->line("    " + literal(renderDocument(document)) + ";");
  bool references = false;
  for (const Record& record : document.records) references |= usesInterfaceReference(record.fields);
  for (const Interface& interface : document.interfaces) {
    for (const Method& method : interface.methods) {
      references |=
          usesInterfaceReference(method.arguments) || usesInterfaceReference(method.results);
    }
  }
  bool copies = false;
  for (const Interface& interface : document.interfaces) {
    for (const Method& method : interface.methods) {
      copies |= holdsDescriptor(document, method.results);
    }
  }
  if (copies) {
    code->line("");
    code->line("// Descriptors duplicated out of a reply for the caller: closed again when they");
    code->line("// go, unless kept, so that a call that fails after some leaks none.");
    code->open("class _fdCopies {");
    code->access("public:");
    code->line("_fdCopies() = default;");
    code->line("_fdCopies(const _fdCopies&) = delete;");
    code->line("_fdCopies& operator=(const _fdCopies&) = delete;");
    code->open("~_fdCopies() {");
    code->line("for (int _fd : fds_) ::close(_fd);");
    code->close();
    code->line("// Replaces the reply's descriptor *fd with a duplicate above 2 that closes on");
    code->line("// exec; NO_MEMORY when the process has no descriptor left.");
    code->open(v + "status_t take(int* _fd) {");
    code->line("const int _copy = ::fcntl(*_fd, F_DUPFD_CLOEXEC, 3);");
    code->line("if (_copy < 0) return " + v + "NO_MEMORY;");
    code->line("fds_.push_back(_copy);");
    code->line("*_fd = _copy;");
    code->line("return " + v + "OK;");
    code->close();
    code->line("// The duplicates now belong to the caller.");
    code->line("void keep() { fds_.clear(); }");
    code->line("");
    code->access("private:");
    code->line("std::vector<int> fds_;");
    code->close("};");
  }
  if (references) {
    code->line("");
    code->line("// A reference to an object of the interface `descriptor`, or null; BAD_TYPE for");
    code->line("// an object of another. Binders answer the descriptor query themselves.");
    code->open(v + "status_t readReference(const " + v +
               "Parcel& _parcel, const char* _descriptor, " + v + "sp<" + v +
               "IBinder>* _binder) {");
    code->line(v + "sp<" + v + "IBinder> _read;");
    code->line("if (_parcel.readStrongBinder(&_read) != " + v + "OK) return " + v + "BAD_VALUE;");
    code->open("if (_read) {");
    code->line(v + "Parcel _query, _answer;");
    code->line("if (_read->sendTransaction(" + v +
               "DESCRIPTOR_QUERY_CODE, _query, &_answer, 0) != " + v + "OK ||");
    code->line("    _answer.readString16() != " + v + "String16(_descriptor)) {");
    code->line("  return " + v + "BAD_TYPE;");
    code->line("}");
    code->close();
    code->line("*_binder = std::move(_read);");
    code->line("return " + v + "OK;");
    code->close();
  }
  code->line("");
  code->line("}  // namespace");
  for (const Record& record : document.records) recordFunctions(record, code);
  for (const Interface& interface : document.interfaces) {
    code->line("");
    code->line("const char* " + interface.name + "::description() { return kDescription; }");
    for (const Method& method : interface.methods) codecFunctions(interface, method, code);
    for (const Method& method : interface.methods) {
      clientMethod(document, interface, method, code);
    }
    serviceFunctions(interface, code);
  }
  code->line("");
  code->line("}  // namespace " + joined(document.package, "::"));
}

}  // namespace

GeneratedFiles generateCpp(const Document& document, const std::string& stem,
                           const std::string& origin) {
  Code header;
  idl::header(document, origin, &header);
  Code source;
  idl::source(document, stem, origin, &source);
  return {std::move(header.text()), std::move(source.text())};
}

}  // namespace vornix::idl
