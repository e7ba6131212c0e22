// A Windows executable's resources as a windres script: the manifest inline,
// the version resource from the options and the name, the icon by file. The
// script holds no date and no path but the icon's, which windres reads and
// does not keep, so that the same options give the same resources.
#include "packing/windows_resources.h"

#include <stdint.h>
#include <stdio.h>

#include "common/child_process.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/text.h"
#include "packing/signing.h"

// The manifest of every Windows executable: the process's ANSI code page is
// UTF-8 (Windows 10 1903 and later), so that the interpreter's file calls
// take the UTF-8 names that the program holds; paths past 260 characters
// where the system allows them; no elevation; the systems it was made for,
// which keep Windows from running it in a compatibility mode.
static const char manifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <security>\n"
    "      <requestedPrivileges>\n"
    "        <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n"
    "      </requestedPrivileges>\n"
    "    </security>\n"
    "  </trustInfo>\n"
    "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">\n"
    "    <application>\n"
    "      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\n"
    "      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>\n"
    "      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>\n"
    "      <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\n"
    "    </application>\n"
    "  </compatibility>\n"
    "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <windowsSettings>\n"
    "      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">"
    "UTF-8</activeCodePage>\n"
    "      <longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
    "true</longPathAware>\n"
    "    </windowsSettings>\n"
    "  </application>\n"
    "</assembly>\n";

// The largest icon file taken: an icon of 256 x 256 pixels in every depth is
// well below it.
static const uint64_t max_icon_bytes = 16 * 1024 * 1024;

bool has_windows_options(const options &opt) {
  const windows_options &w = opt.windows;
  return !w.version_info.empty() || !w.description.empty() || !w.company.empty() ||
         !w.copyright.empty() || !w.icon.empty() || !w.subsystem.empty() || has_signing(opt);
}

// The four numbers of "1.2.3.4" into v; false unless text is just that, each
// of 0 to 65535.
static bool parse_version(const std::string &text, unsigned v[4]) {
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && (at >= text.size() || text[at++] != '.')) return false;
    size_t digits = 0;
    unsigned long n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
      n = n * 10 + static_cast<unsigned>(text[at++] - '0');
      ++digits;
    }
    if (digits == 0 || n > 65535) return false;
    v[i] = static_cast<unsigned>(n);
  }
  return at == text.size();
}

// Why data is no icon file, or "" when it is one: the header of an icon
// (reserved 0, type 1), at least one image, and each image's bytes inside
// the file, after the directory.
static std::string icon_refusal(const std::string &data) {
  auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(data[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(data[at + 1])) << 8;
  };
  auto u32 = [&](size_t at) {
    return static_cast<uint64_t>(u16(at)) | uint64_t(u16(at + 2)) << 16;
  };
  if (data.size() < 6 || u16(0) != 0 || u16(2) != 1) {
    return "it is not an icon file (.ico): its first bytes are not an icon's header";
  }
  size_t count = u16(4);
  if (count == 0) return "it is not an icon file (.ico): it holds no image";
  size_t directory_end = 6 + 16 * count;
  if (directory_end > data.size()) {
    return "it is not an icon file (.ico): the list of its " + std::to_string(count) +
           " images runs past its end";
  }
  for (size_t i = 0; i < count; ++i) {
    uint64_t size = u32(6 + 16 * i + 8), offset = u32(6 + 16 * i + 12);
    if (size == 0 || offset < directory_end || offset + size > data.size()) {
      return "it is not an icon file (.ico): its image " + std::to_string(i + 1) +
             " lies outside the file";
    }
  }
  return "";
}

// Why the text of a version field, given with option ("--company"), is
// refused (a control byte, or no UTF-8), else "".
static std::string text_refusal(const char *option, const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = utf8_sequence_length(text, i);
    if (n == 0) return std::string(option) + " is not UTF-8 text";
    if (c < 0x20 || c == 0x7f) return std::string(option) + " holds a control byte";
    i += n;
  }
  return "";
}

std::optional<int> check_windows_options(const options &opt, bool executable) {
  const windows_options &w = opt.windows;
  if (!executable && opt.resource_script.empty() && has_windows_options(opt)) {
    return usage_error(opt.command, "the resource options go with --resource-script FILE");
  }
  if (executable && has_windows_options(opt) &&
      (opt.target_row == nullptr || opt.target_row->header.format != executable_pe)) {
    return usage_error(opt.command,
                       "--version-info, --description, --company, --copyright, --icon, "
                       "--windows-subsystem and the signing go with --target windows-x64");
  }
  unsigned v[4];
  if (!w.version_info.empty() && !parse_version(w.version_info, v)) {
    return usage_error(opt.command,
                       "--version-info is four numbers of 0 to 65535 joined by dots "
                       "(1.2.3.4), not '" +
                           w.version_info + "'");
  }
  const std::pair<const char *, const std::string *> texts[] = {
      {"--description", &w.description}, {"--company", &w.company}, {"--copyright", &w.copyright}};
  for (const auto &t : texts) {
    std::string refusal = text_refusal(t.first, *t.second);
    if (!refusal.empty()) return usage_error(opt.command, refusal);
  }
  if (!w.subsystem.empty() && w.subsystem != "console" && w.subsystem != "windows") {
    return usage_error(opt.command,
                       "--windows-subsystem is console or windows, not '" + w.subsystem + "'");
  }
  if (!w.icon.empty()) {
    std::string data, error;
    if (!read_file(w.icon, max_icon_bytes, &data, &error)) {
      return fail(exit_input, "cannot use the icon", w.icon, error);
    }
    std::string refusal = icon_refusal(data);
    if (!refusal.empty()) return fail(exit_input, "cannot use the icon", w.icon, refusal);
  }
  return check_signing(opt);
}

// text as a string of the script: quotes doubled, backslashes escaped, a
// control byte or a byte that is no UTF-8 as '?', since windres reads the
// script in UTF-8.
static std::string script_string(const std::string &text) {
  std::string s = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = utf8_sequence_length(text, i);
    if (n == 0 || c < 0x20 || c == 0x7f) {
      s += '?';
      i += n == 0 ? 1 : n;
      continue;
    }
    if (c == '"') s += "\"\"";
    if (c == '\\') s += "\\\\";
    if (c != '"' && c != '\\') s.append(text, i, n);
    i += n;
  }
  return s + "\"";
}

std::string resource_script(const options &opt, const std::string &icon_path) {
  const windows_options &w = opt.windows;
  std::string name = opt.has_name ? opt.name : base_name(opt.program);
  unsigned v[4] = {0, 0, 0, 0};
  if (!w.version_info.empty()) parse_version(w.version_info, v);
  std::string numbers, dotted;
  for (int i = 0; i < 4; ++i) {
    numbers += (i > 0 ? "," : "") + std::to_string(v[i]);
    dotted += (i > 0 ? "." : "") + std::to_string(v[i]);
  }
  std::string s =
      "// Generated by bindlet from its options: the resources of a Windows executable\n";
  // The strings are UTF-8, whichever compiler reads the script (windres
  // alone takes --codepage, CMake's rule for it does not).
  s += "#pragma code_page(65001)\n";
  // The manifest's lines as strings of the script, which windres joins.
  s += "1 24\nBEGIN\n";
  for (const std::string &line : split_lines(manifest)) {
    std::string quoted = script_string(line);
    s += "  " + quoted.insert(quoted.size() - 1, "\\n") + "\n";
  }
  s += "END\n\n";
  if (!icon_path.empty()) s += "1 ICON " + script_string(icon_path) + "\n\n";
  // No file date, and the flags of a release.
  s += "1 VERSIONINFO\nFILEVERSION " + numbers + "\nPRODUCTVERSION " + numbers +
       "\nFILEFLAGSMASK 0x3f\nFILEFLAGS 0x0\nFILEOS 0x40004\nFILETYPE 0x1\nFILESUBTYPE 0x0\n"
       "BEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"040904B0\"\n    BEGIN\n";
  const std::pair<const char *, std::string> values[] = {
      {"CompanyName", w.company},
      {"FileDescription", w.description.empty() ? name : w.description},
      {"FileVersion", dotted},
      {"InternalName", name},
      {"LegalCopyright", w.copyright},
      {"ProductName", name},
      {"ProductVersion", dotted}};
  for (const auto &value : values) {
    if (!value.second.empty()) {
      s +=
          "      VALUE \"" + std::string(value.first) + "\", " + script_string(value.second) + "\n";
    }
  }
  s += "    END\n  END\n  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x409, 1200\n"
       "  END\nEND\n";
  return s;
}

bool make_resource_object(const options &opt, const target_arch &arch, const std::string &dir,
                          std::string *object, std::string *error) {
  // The icon under a fixed name beside the script: windres reads it by a
  // path that holds nothing to escape.
  std::string icon;
  if (!opt.windows.icon.empty()) {
    std::string data;
    if (!read_file(opt.windows.icon, max_icon_bytes, &data, error)) return false;
    // Checked again as it is copied: it may have changed since the options were.
    *error = icon_refusal(data);
    if (!error->empty()) {
      *error = "cannot use the icon '" + opt.windows.icon + "': " + *error;
      return false;
    }
    if (!put_file(dir + "/icon.ico", data, error)) return false;
    icon = "icon.ico";
  }
  if (!put_file(dir + "/resources.rc", resource_script(opt, icon), error)) return false;
  *object = dir + "/resources.o";
  std::string windres = std::string(arch.triplet) + "-windres";
  return run_step(
      {windres, "--codepage=65001", "-O", "coff", "-i", "resources.rc", "-o", "resources.o"},
      "the resource compiler", dir, error);
}
