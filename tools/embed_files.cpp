// Build-time tool: writes a C++ source that holds every file below a folder
// as an EmbeddedTree, so nothing is read from disk at run time.
//   embed_files OUTPUT.cpp FUNCTION_NAME ROOT_DIR
// defines `ormelvik::EmbeddedTree ormelvik::assets::FUNCTION_NAME()`.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_files OUTPUT.cpp FUNCTION_NAME ROOT_DIR\n";
    return 2;
  }
  const fs::path out_path = argv[1];
  const std::string fn = argv[2];
  const fs::path root = argv[3];
  std::vector<fs::path> files;
  if (fs::is_directory(root))
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  std::string out;
  out += "#include \"core/embedded_files.hpp\"\n\nnamespace ormelvik::assets {\nnamespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::ifstream in(files[i], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out += "alignas(8) const unsigned char f" + std::to_string(i) + "[] = {";
    static const char* hex = "0123456789abcdef";
    for (std::size_t j = 0; j < bytes.size(); ++j) {
      if (j % 24 == 0) out += "\n";
      unsigned char c = static_cast<unsigned char>(bytes[j]);
      out += "0x";
      out += hex[c >> 4];
      out += hex[c & 15];
      out += ',';
    }
    out += "0};\n";
    out += "constexpr std::size_t n" + std::to_string(i) + " = " + std::to_string(bytes.size()) + ";\n";
  }
  out += "const EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string rel = fs::relative(files[i], root).generic_string();
    out += "  {\"" + rel + "\", std::string_view(reinterpret_cast<const char*>(f" + std::to_string(i) +
           "), n" + std::to_string(i) + ")},\n";
  }
  if (files.empty()) out += "  {\"\", std::string_view()},\n";
  out += "};\n}  // namespace\n\n";
  out += "EmbeddedTree " + fn + "() { return EmbeddedTree(kFiles, " + std::to_string(files.size()) +
         "); }\n\n}  // namespace ormelvik::assets\n";

  fs::path tmp = out_path;
  tmp += ".tmp";
  std::ofstream(tmp, std::ios::binary) << out;
  fs::rename(tmp, out_path);
  return 0;
}
