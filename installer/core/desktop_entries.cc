// freedesktop.org menu folders and program entries for an installation.
#include "installer/core/desktop_entries.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kor::installer {
namespace {

namespace fs = std::filesystem;

// The variable is used only when its value is an absolute path. An unset or relative value falls
// back to $HOME plus belowHome, so with XDG_DATA_HOME unset and HOME=/home/u the result is
// "/home/u/.local/share". With HOME unset too, the result starts at "/".
std::string HomeOr(const char* variable, const char* belowHome) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/" + belowHome;
}

// A file-name-safe id of a title (Japanese titles included).
std::string IdOf(const std::string& title) {
  // Each byte is handled on its own, so every byte of a multi-byte UTF-8 character becomes two
  // lowercase hex digits. ASCII letters and digits are kept. The c < 0x80 test stops a locale's
  // isalnum from passing high bytes through. Example: "A b" gives "kor-A20b".
  static const char kHex[] = "0123456789abcdef";
  std::string id = "kor-";
  for (const unsigned char c : title) {
    if (std::isalnum(c) != 0 && c < 0x80) {
      id += static_cast<char>(c);
    } else {
      id += kHex[c >> 4];
      id += kHex[c & 15];
    }
  }
  return id;
}

// A value of a desktop entry: backslashes and line breaks escaped.
std::string EntryValue(const std::string& text) {
  // Only backslash, LF and CR are escaped. Every other byte, including UTF-8 bytes, is copied
  // unchanged.
  std::string value;
  for (const char c : text) {
    if (c == '\\') value += "\\\\";
    else if (c == '\n') value += "\\n";
    else if (c == '\r') value += "\\r";
    else value += c;
  }
  return value;
}

// The program as the one argument of an Exec key: quoted, with the quoting
// escapes of the Exec syntax, "%" doubled so that it is no field code, and
// then escaped as any value.
std::string ExecArgument(const std::string& program) {
  // The Exec quoting is applied before the general value escaping, because a reader undoes them in
  // the opposite order. Example: a$b becomes "a\$b" here, and EntryValue then doubles the
  // backslash to "a\\$b".
  std::string quoted = "\"";
  for (const char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return EntryValue(quoted + "\"");
}

// The text goes to path + ".part" and is renamed over path, so the final name never holds a
// half-written file. The inner block closes the stream before the rename.
bool Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.good()) return false;
  }
  std::error_code error;
  fs::rename(part, path, error);
  return !error;
}

}  // namespace

// dataHome comes from XDG_DATA_HOME or ~/.local/share, and configHome from XDG_CONFIG_HOME or
// ~/.config.
DesktopPlaces UserDesktopPlaces() {
  return DesktopPlaces{HomeOr("XDG_DATA_HOME", ".local/share"), HomeOr("XDG_CONFIG_HOME", ".config")};
}

std::string ExpandProgram(const std::string& program, const std::string& installationDirectory) {
  std::string expanded;
  for (std::size_t i = 0; i < program.size(); ++i) {
    // Only "%F" and "%f" are replaced, and both characters are consumed. Any other "%" is kept.
    // Example: "%F/BIN/RUN" with "/home/u/P" gives "/home/u/P/BIN/RUN".
    if (program[i] == '%' && i + 1 < program.size() && (program[i + 1] == 'F' || program[i + 1] == 'f')) {
      expanded += installationDirectory;
      ++i;
    } else {
      expanded += program[i];
    }
  }
  return expanded;
}

std::vector<std::string> CreateDesktopEntries(const std::vector<ListRecord>& records,
                                              const std::string& installationDirectory, const DesktopPlaces& places) {
  std::vector<std::string> written;
  std::string folder;  // id of the folder made last; empty when none or it failed
  int programs = 0;
  for (const ListRecord& record : records) {
    // Only records with the letter 'M' are used, and in list order, because each MI belongs to the
    // last MF before it.
    if (record.letter != 'M') continue;
    const std::size_t comma = record.value.find(',');
    if (record.subtype == 'F') {
      // Without a comma, substr(0, npos) takes the whole value as the title.
      const std::string title = record.value.substr(0, comma);
      // The folder is cleared before any check. An empty title, an existing folder or a failed
      // write therefore drops every MI record up to the next MF.
      folder.clear();
      if (title.empty()) continue;
      const std::string id = IdOf(title);
      const std::string directoryFile = places.dataHome + "/desktop-directories/" + id + ".directory";
      if (fs::exists(directoryFile)) continue;  // made by an earlier installation: left as it is
      const std::string menuFile = places.configHome + "/menus/applications-merged/" + id + ".menu";
      // The || stops after a failed directory file, so the menu file is not attempted. The
      // Category X-<id> in the menu file is what pulls the program entries, whose Categories name
      // it, into this submenu.
      if (!Write(directoryFile, "[Desktop Entry]\nType=Directory\nName=" + EntryValue(title) + "\n") ||
          !Write(menuFile,
                 "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/menu-spec/menu-1.0.dtd\">\n"
                 "<Menu>\n  <Name>Applications</Name>\n  <Menu>\n    <Name>" + id + "</Name>\n"
                 "    <Directory>" + id + ".directory</Directory>\n"
                 "    <Include><Category>X-" + id + "</Category></Include>\n  </Menu>\n</Menu>\n")) {
        continue;
      }
      written.push_back(directoryFile);
      written.push_back(menuFile);
      folder = id;
    } else if (record.subtype == 'I') {
      // An MI record needs a current folder and a comma with a non-empty title before it and a
      // non-empty program after it.
      if (folder.empty() || comma == std::string::npos || comma == 0 || comma + 1 == record.value.size()) continue;
      const std::string title = record.value.substr(0, comma);
      const std::string program = ExpandProgram(record.value.substr(comma + 1), installationDirectory);
      // programs is never reset and is counted even when the write fails. Entry names are
      // therefore unique within one call: with two items in folder A and one in folder B, the
      // files are A-1, A-2 and B-3.
      const std::string entryFile =
          places.dataHome + "/applications/" + folder + "-" + std::to_string(++programs) + ".desktop";
      // Path= makes the program start in the installation directory.
      if (Write(entryFile, "[Desktop Entry]\nType=Application\nName=" + EntryValue(title) +
                               "\nExec=" + ExecArgument(program) + "\nPath=" + EntryValue(installationDirectory) +
                               "\nTerminal=false\nCategories=X-" + folder + ";\n")) {
        written.push_back(entryFile);
      }
    }
  }
  return written;
}

}  // namespace kor::installer
