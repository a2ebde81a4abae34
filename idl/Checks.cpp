#include "Checks.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>

namespace vornix::idl {
namespace {

constexpr size_t kMaxDescriptor = 1024;  // the platform's limit, in units
// The definition text a service answers with; far below a parcel's limit.
constexpr size_t kMaxDescription = 64 * 1024;

// C++ keywords and alternative tokens, and the words of the language.
constexpr std::string_view kReservedWords[] = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
    "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if",
    "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr",
    "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
    "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast",
    "struct", "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef",
    "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t",
    "while", "xor", "xor_eq", "final", "override",
    // The generated code names the standard library as std.
    "std"};

// The language's own words for types: a record or interface of one of these
// names could not be told from the type.
constexpr std::string_view kTypeWords[] = {"int32",  "int64", "string", "bytes",
                                           "binder", "list",  "fd"};

// Members of the generated classes and of their bases, which a method of
// the same name would hide or clash with.
constexpr std::string_view kMemberNames[] = {
    "descriptor", "binder",     "description",          "transact",          "sendTransaction",
    "flatten",    "onTransact", "onUnknownTransaction", "addDeathRecipient", "removeDeathRecipient",
    "incStrong",  "decStrong",  "tryIncStrong"};

std::string where(Position at) { return std::to_string(at.line) + ":" + std::to_string(at.column); }

class Checker {
 public:
  explicit Checker(std::vector<Diagnostic>* errors) : errors_(errors) {}

  void run(Document* document) {
    for (const std::string& level : document->package) checkName(level, {1, 1});
    for (const Record& record : document->records) {
      declare(record.name, record.at);
      claim(record.name, record.name, record.at);
      claim("write" + capitalized(record.name), record.name, record.at);
      claim("read" + capitalized(record.name), record.name, record.at);
    }
    for (const Interface& interface : document->interfaces) {
      declare(interface.name, interface.at);
      interfaces_.emplace(interface.name, interface.at);
      for (const char* suffix : {"", "Client", "Service"}) {
        claim(interface.name + suffix, interface.name, interface.at);
      }
    }
    for (Record& record : document->records) {
      if (record.fields.empty()) error(record.at, "record '" + record.name + "' has no fields");
      std::map<std::string, Position> names;
      checkFields(&record.fields, &names);
      records_.emplace(record.name, record.at);
    }
    std::map<std::string, const Interface*> descriptors;
    for (Interface& interface : document->interfaces) {
      checkInterface(&interface);
      auto [it, fresh] = descriptors.emplace(interface.descriptor, &interface);
      if (!fresh) {
        error(interface.at, "descriptor \"" + interface.descriptor + "\" is already used by '" +
                                it->second->name + "'");
      }
    }
  }

 private:
  void error(Position at, std::string message) { errors_->push_back({at, std::move(message)}); }

  void checkName(const std::string& name, Position at) {
    if (isReservedWord(name)) {
      error(at, "'" + name + "' is a reserved word");
    } else if (name.front() == '_' || name.back() == '_' || name.find("__") != std::string::npos) {
      error(at, "'" + name + "': names may not begin or end with '_' or hold '__'");
    }
  }

  // A field, argument, result or method: in C++ it would hide a type or a
  // generated function of the same name (writeR, IMClient) from the code
  // around it.
  void checkMemberName(const std::string& name, Position at) {
    checkName(name, at);
    if (auto it = declared_.find(name); it != declared_.end()) {
      error(at, "'" + name + "' is the name of the declaration at " + where(it->second));
    } else if (auto claimed = generated_.find(name); claimed != generated_.end()) {
      error(at, "'" + name + "' is a name the generated code declares for '" +
                    claimed->second.first + "' at " + where(claimed->second.second));
    }
  }

  // A declaration of the file: records and interfaces share one namespace.
  void declare(const std::string& name, Position at) {
    checkName(name, at);
    if (std::find(std::begin(kTypeWords), std::end(kTypeWords), name) != std::end(kTypeWords)) {
      error(at, "'" + name + "' is the name of a type");
    }
    if (auto [it, fresh] = declared_.emplace(name, at); !fresh) {
      error(at, "'" + name + "' is already declared at " + where(it->second));
    }
  }

  // A name that the generated code declares for `owner`.
  void claim(const std::string& name, const std::string& owner, Position at) {
    auto [it, fresh] = generated_.emplace(name, std::make_pair(owner, at));
    if (!fresh && it->second.first != owner) {
      error(at, "the generated name '" + name + "' of '" + owner + "' clashes with '" +
                    it->second.first + "' at " + where(it->second.second));
    }
  }

  // Resolves `type`: records only among those checked so far, so that no
  // record holds itself.
  void resolve(Type* type, Position at) {
    if (type->kind == Type::Kind::kList) {
      resolve(&type->element.front(), at);
      return;
    }
    if (type->kind != Type::Kind::kRecord) return;
    if (interfaces_.count(type->name) != 0) {
      type->kind = Type::Kind::kInterface;
    } else if (records_.count(type->name) != 0) {
      return;
    } else if (declared_.count(type->name) != 0) {
      error(at, "record '" + type->name +
                    "' must be declared before the record that holds it, and not hold itself");
    } else {
      error(at, "unknown type '" + type->name + "'");
    }
  }

  // One parenthesised list or one record; `names` are those of the C++
  // function or struct the fields become.
  void checkFields(std::vector<Field>* fields, std::map<std::string, Position>* names) {
    for (Field& field : *fields) {
      checkMemberName(field.name, field.at);
      if (auto [it, fresh] = names->emplace(field.name, field.at); !fresh) {
        error(field.at, "'" + field.name + "' is already declared at " + where(it->second));
      }
      resolve(&field.type, field.at);
    }
    std::map<std::string, const Field*> counted;
    for (auto it = fields->begin(); it != fields->end(); ++it) {
      if (it->countOf.empty()) continue;
      if (it->type.kind != Type::Kind::kInt32) {
        error(it->at, "the size of a list is an int32");
      }
      auto list = std::find_if(it + 1, fields->end(),
                               [&](const Field& f) { return f.name == it->countOf; });
      if (list == fields->end() || list->type.kind != Type::Kind::kList) {
        error(it->at, "'" + it->name + "' is the size of '" + it->countOf +
                          "', which must be a list after it in the same parentheses");
      } else if (auto [at, fresh] = counted.emplace(it->countOf, &*it); !fresh) {
        error(it->at, "the size of '" + it->countOf + "' is already '" + at->second->name + "'");
      }
    }
  }

  void checkInterface(Interface* interface) {
    if (interface->descriptor.empty() || interface->descriptor.size() > kMaxDescriptor) {
      error(interface->at,
            "the descriptor must be 1 to " + std::to_string(kMaxDescriptor) + " characters long");
    }
    std::map<std::string, Position> names;
    std::map<uint32_t, const Method*> codes;
    for (Method& method : interface->methods) {
      checkMemberName(method.name, method.at);
      if (std::find(std::begin(kMemberNames), std::end(kMemberNames), method.name) !=
          std::end(kMemberNames)) {
        error(method.at, "'" + method.name + "' is the name of a member of the generated classes");
      }
      // Codes are constants named after their methods: kAdd for add.
      if (auto [it, fresh] = names.emplace(codeConstant(method.name), method.at); !fresh) {
        error(method.at, "'" + method.name + "' clashes with the method at " + where(it->second));
      }
      if (method.code >= kFirstPlatformCode && method.code <= kLastPlatformCode) {
        error(method.at, "code " + std::to_string(method.code) +
                             " is kept for the platform (0x5f000000 to 0x5fffffff)");
      } else if (auto [it, fresh] = codes.emplace(method.code, &method); !fresh) {
        error(method.at, "code " + std::to_string(method.code) + " is already used by '" +
                             it->second->name + "'");
      }
      // The parcel functions writeMRequest and writeMReply of the method would
      // hide the record functions of a record named MRequest or MReply.
      for (const char* suffix : {"Request", "Reply"}) {
        const std::string record = capitalized(method.name) + suffix;
        if (records_.count(record) != 0) {
          error(method.at, "the generated name 'write" + record + "' of '" + method.name +
                               "' clashes with the record '" + record + "' at " +
                               where(records_.at(record)));
        }
      }
      if (method.oneway && !method.results.empty()) {
        error(method.results.front().at, "a one-way method has no results");
      }
      // Arguments and results are parameters of one C++ function.
      std::map<std::string, Position> parameters;
      checkFields(&method.arguments, &parameters);
      checkFields(&method.results, &parameters);
    }
  }

  std::vector<Diagnostic>* errors_;
  std::map<std::string, Position> declared_;
  std::map<std::string, Position> interfaces_;
  std::map<std::string, Position> records_;  // those checked so far
  std::map<std::string, std::pair<std::string, Position>> generated_;
};

}  // namespace

bool isReservedWord(const std::string& name) {
  return std::find(std::begin(kReservedWords), std::end(kReservedWords), name) !=
         std::end(kReservedWords);
}

bool checkDocument(Document* document, std::vector<Diagnostic>* errors) {
  const size_t before = errors->size();
  Checker(errors).run(document);
  if (errors->size() == before) {
    if (const size_t size = renderDocument(*document).size(); size > kMaxDescription) {
      errors->push_back({{1, 1},
                         "the definition text would be " + std::to_string(size) +
                             " bytes long, more than the " + std::to_string(kMaxDescription) +
                             " a service may answer"});
    }
  }
  return errors->size() == before;
}

}  // namespace vornix::idl
