/*
 * Turns a parsed Document back into interface-file text, and supplies naming helpers that the
 * generators share. renderDocument walks the package, then the records, then the interfaces in
 * their stored order. It uses renderFields and renderType for each field list, so the output order
 * follows the Document's vectors. capitalized and codeConstant derive C++ names from interface
 * names, and counterOf links a list field to the int32 field that carries its length.
 */
#include "Interface.h"

namespace vornix::idl {
namespace {

void renderFields(const std::vector<Field>& fields, std::string* out) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) *out += ", ";
    *out += renderType(fields[i].type) + " " + fields[i].name;
    // A counter field prints as "int32 n = size(items)", naming the list it counts.
    if (!fields[i].countOf.empty()) *out += " = size(" + fields[i].countOf + ")";
  }
}

}  // namespace

std::string renderType(const Type& type) {
  switch (type.kind) {
    case Type::Kind::kInt32: return "int32";
    case Type::Kind::kInt64: return "int64";
    case Type::Kind::kBool: return "bool";
    case Type::Kind::kString: return type.nullable ? "string?" : "string";
    case Type::Kind::kBytes: return "bytes";
    case Type::Kind::kFixedBytes: return "bytes<" + std::to_string(type.size) + ">";
    case Type::Kind::kBinder: return "binder";
    case Type::Kind::kFd: return "fd";
    // A list type must hold its element type, because front() on an empty vector is undefined.
    case Type::Kind::kList: return "list<" + renderType(type.element.front()) + ">";
    case Type::Kind::kRecord:
    case Type::Kind::kInterface: return type.name;
  }
  return "";
}

std::string renderDocument(const Document& document) {
  std::string out = "package ";
  for (size_t i = 0; i < document.package.size(); ++i) {
    if (i > 0) out += ".";
    out += document.package[i];
  }
  out += ";\n";
  for (const Record& record : document.records) {
    out += "\nrecord " + record.name + " {\n";
    for (const Field& field : record.fields) {
      out += "  ";
      // Each field is wrapped in a one-element vector so that the comma logic is shared: record
      // fields each end with ";" on their own line, while arguments and results are joined by ",
      // ".
      renderFields({field}, &out);
      out += ";\n";
    }
    out += "}\n";
  }
  for (const Interface& interface : document.interfaces) {
    out += "\ninterface " + interface.name + " {\n";
    out += "  descriptor \"" + interface.descriptor + "\";\n";
    for (const Method& method : interface.methods) {
      out += method.oneway ? "  oneway " : "  ";
      out += method.name + "(";
      renderFields(method.arguments, &out);
      out += ")";
      if (!method.results.empty()) {
        out += " -> (";
        renderFields(method.results, &out);
        out += ")";
      }
      // Every method prints its code explicitly, e.g. "add(int32 a) -> (int32 sum) = 1;".
      out += " = " + std::to_string(method.code) + ";\n";
    }
    out += "}\n";
  }
  return out;
}

std::string capitalized(std::string name) {
  // Only ASCII a to z change: subtracting 32 maps 'a' (97) to 'A' (65). Names that start with a
  // digit, '_' or an upper-case letter pass through unchanged.
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 32);
  return name;
}

std::string codeConstant(const std::string& name) {
  // Built in place rather than as "k" + name, which GCC 12 at -O3 warns
  // about wrongly (-Wrestrict).
  std::string constant = capitalized(name);
  constant.insert(constant.begin(), 'k');
  return constant;
}

const Field* counterOf(const std::vector<Field>& fields, const std::string& name) {
  for (const Field& field : fields) {
    // Returns the first match. An empty name matches the first field whose countOf is empty.
    if (field.countOf == name) return &field;
  }
  return nullptr;
}

}  // namespace vornix::idl
