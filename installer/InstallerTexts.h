// The fixed texts of the installer window, in one place to hold against the
// window's description.
#pragma once
#include <cstdint>

namespace vostrel::installer {

constexpr char kApplicationTitle[] = "Vostrel Web Server Installer";
constexpr char kServerProgram[] = "\\system\\vostreld.exe";

// Message boxes.
constexpr char kUnknownError[] = "Unknown Error Occurred";
constexpr char kProgramMissing[] =
    "Note: The vostreld.exe file must be in the windows\\system directory for the web server to "
    "work properly!  The installation may not have been performed properly because the "
    "vostreld.exe file cannot be found. \r\n\r\nPlease re-install from the installation media.";
constexpr char kInstalled[] = "Vostrel Web Server installed.";
constexpr char kRemoved[] = "Web server removed. ";
// Follows the reason when the registration fails.
constexpr char kRebootAdvice[] =
    "\r\n\r\nThis installation was not completed because a \r\nprevious installation was found in "
    "the database.\r\n\r\nIn order to continue with the re-installation, please reboot your "
    "computer and run this installation applet again. ";

// What CreateServiceA's error codes mean to the user.
struct ServiceError {
  uint32_t code;
  const char* text;
};
// The first letter of "he handle" was lost long ago; the text stays as users know it.
constexpr ServiceError kServiceErrors[] = {
    {5, "The handle to the specified service control manager database does not have "
        "SC_MANAGER_CREATE_SERVICE access."},
    {6, "he handle to the specified service control manager database is invalid."},
    {52, "The display name already exists in the service control manager database either as a "
         "service name or as another display name."},
    {87, "A parameter that was specified is invalid. "},
    {123, "The specified service name is invalid."},
    {1057, "The user account name specified in the lpServiceStartName parameter does not exist."},
    {1059, "A circular service dependency was specified."},
    {1073, "The specified service already exists in this database."},
};
constexpr char kOtherServiceError[] = "Web server previously installed ! ";

}  // namespace vostrel::installer
