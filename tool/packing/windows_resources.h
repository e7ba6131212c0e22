// The resources of a Windows executable: the manifest that every one carries
// (the UTF-8 code page, long paths, no elevation), the version resource and
// the icon, as a script for mingw-w64's windres, which the build compiles
// into an object that the link takes in.
#ifndef BINDLET_TOOL_PACKING_WINDOWS_RESOURCES_H
#define BINDLET_TOOL_PACKING_WINDOWS_RESOURCES_H

#include <optional>
#include <string>

#include "common/command_result.h"
#include "common/options.h"
#include "targets/target.h"

// True when opt gives any option of the Windows executable.
bool has_windows_options(const options &opt);

// Checks opt's Windows options: that they go with --target windows-x64 for
// an executable (build) and else with --resource-script (record), a version
// of four numbers, texts without control bytes, a subsystem that exists, an
// icon file that is one, the signing's files. Returns nothing when sound,
// else the exit status after the message.
std::optional<int> check_windows_options(const options &opt, bool executable);

// The resource script of opt's executable; icon_path is the icon's file as
// the script names it ("" when there is none).
std::string resource_script(const options &opt, const std::string &icon_path);

// Compiles opt's resources with arch's windres into the object dir/resources.o,
// its path in *object. Returns false with the reason in *error.
bool make_resource_object(const options &opt, const target_arch &arch, const std::string &dir,
                          std::string *object, std::string *error);

#endif
