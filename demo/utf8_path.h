// File names travel through the demo as UTF-8 text; the file system takes them as paths.
#pragma once

#include <filesystem>
#include <string>

namespace tavrel::demo {

inline std::filesystem::path Utf8Path(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

inline std::string Utf8Name(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

} // namespace tavrel::demo
