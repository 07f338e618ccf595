/*
 * Ties a directory's life to one object, with helpers to build paths in it, list it and read files
 * back.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with its content.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

class TempFolder {
 public:
  // tempName only picks an unused name, so the directory itself has to be created here.
  TempFolder() : path_(Poco::TemporaryFile::tempName()) { Poco::File(path_).createDirectories(); }
  // An exception leaving a destructor would end the process, so a failed removal is swallowed and
  // the folder stays behind.
  ~TempFolder() {
    try {
      Poco::File(path_).remove(true);
    } catch (...) {
    }
  }
  std::string File(const std::string& name) const { return Poco::Path(Poco::Path(path_).makeDirectory(), name).toString(); }
  const std::string& Path() const { return path_; }
  // The names in the folder itself, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    Poco::File(path_).list(names);
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string ReadWholeFile(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}
