// Windows-form paths onto the machine folder: drives, case, current directory
// and the Windows directory.
#include "platform/machine/machine.h"

#include <cstring>
#include <filesystem>

#include "platform/files/files.h"
#include "platform_a/temp_machine.h"

namespace {

using MachineTest = TempMachine;

// Every spelling below differs from the stored name only in case, separator kind or "." and ".."
// steps, so ToNativePath must map each onto the one native path and Open must read the same five
// bytes through each.
TEST_F(MachineTest, MixedCaseWindowsPathFindsExistingFile) {
  WriteRaw("c/Program Files/Vostrel Web Server/Index.HTM", "hello");
  // Native gives the host path of the file as written, in its stored case; every converted form is
  // compared against it.
  const std::string actual = Native("c/Program Files/Vostrel Web Server/Index.HTM");
  // The last form steps into a folder x that does not exist and back out with "..", so it only
  // matches if the dotted steps are folded before any lookup fails.
  for (const char* form : {"C:\\Program Files\\Vostrel Web Server\\Index.HTM",
                           "c:\\PROGRAM FILES\\vostrel web server\\index.htm",
                           "C:/program files/VOSTREL WEB SERVER/INDEX.htm",
                           "C:\\Program Files\\.\\x\\..\\Vostrel Web Server\\index.htm"}) {
    SCOPED_TRACE(form);
    EXPECT_EQ(plat::ToNativePath(form), actual);
    plat::File f = plat::File::Open(form, "rb");
    ASSERT_TRUE(f.IsOpen());
    char buf[16] = {};
    // Read asks for up to 16 one-byte items and gets exactly 5; the zeroed buffer supplies the
    // terminating NUL that EXPECT_STREQ needs.
    EXPECT_EQ(f.Read(buf, 1, sizeof buf), 5u);
    EXPECT_STREQ(buf, "hello");
  }
}

// Modes that create must find the file spelt otherwise, never make a
// second one beside it; reading modes try the spelling first.
TEST_F(MachineTest, EveryOpenModeUsesTheExistingFileWhateverTheCase) {
  WriteRaw("c/www/Log.TXT", "x");
  // Each mode writes one "y": the two append modes write at the end by themselves, while "r+b"
  // starts at offset 0 and needs the Seek below. After three modes the file holds "x" plus three
  // "y", four bytes.
  for (const char* mode : {"ab", "a+t", "r+b"}) {
    SCOPED_TRACE(mode);
    plat::File f = plat::File::Open("C:\\www\\log.txt", mode);
    ASSERT_TRUE(f.IsOpen());
    if (mode[0] == 'r') f.Seek(0, SEEK_END);
    EXPECT_EQ(f.Write("y", 1, 1), 1u);
  }
  // Reopening under yet another spelling must see all three writes in the one file.
  plat::File f = plat::File::Open("c:\\www\\LOG.txt", "rb");
  ASSERT_TRUE(f.IsOpen());
  char buf[8] = {};
  EXPECT_EQ(f.Read(buf, 1, sizeof buf), 4u);
  EXPECT_STREQ(buf, "xyyy");
  // A single directory entry proves that no mode made a second, lowercase file beside Log.TXT.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Native("c/www"))) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

// The prefix that exists takes the disk's spelling and the rest keeps the caller's:
// "windows\SYSTEM" becomes "WINDOWS/system", while "New Folder\VostrelWeb.SET" stays as given.
TEST_F(MachineTest, MissingComponentsKeepTheirNameAfterTheMatchedPrefix) {
  // WINDOWS and system exist (machine layout); the rest is new.
  EXPECT_EQ(plat::ToNativePath("c:\\windows\\SYSTEM\\New Folder\\VostrelWeb.SET"),
            Native("c/WINDOWS/system/New Folder/VostrelWeb.SET"));
  // MakeDirectory returns 0 on success and keeps the caller's case, "NewDir", which a later lookup
  // spelt "newdir" then finds.
  EXPECT_EQ(plat::MakeDirectory("C:\\NewDir"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(Native("c/NewDir")));
  EXPECT_EQ(plat::ToNativePath("C:\\newdir\\A.txt"), Native("c/NewDir/A.txt"));
}

// The process moves into d/work/sub inside the machine folder, so the Windows form of the current
// directory is D:\work\sub.
TEST_F(MachineTest, PathsWithoutDriveResolveOnTheCurrentDirectory) {
  std::filesystem::create_directories(Native("d/work/sub"));
  std::filesystem::current_path(Native("d/work/sub"));
  EXPECT_EQ(plat::CurrentDirectory(), "D:\\work\\sub");
  // A leading backslash means the root of the current drive, D here, not C.
  EXPECT_EQ(plat::ToNativePath("\\Program Files\\x"), Native("d/Program Files/x"));
  EXPECT_EQ(plat::ToNativePath("a\\b.txt"), Native("d/work/sub/a/b.txt"));
  // ".." starts from the current directory: d/work/sub up one is d/work.
  EXPECT_EQ(plat::ToNativePath("..\\up.txt"), Native("d/work/up.txt"));
  // A drive prefix with no backslash resolves against the current directory when that drive is the
  // current one.
  EXPECT_EQ(plat::ToNativePath("d:rel.txt"), Native("d/work/sub/rel.txt"));
  // Another drive's relative path starts at that drive's root.
  EXPECT_EQ(plat::ToNativePath("c:rel.txt"), Native("c/rel.txt"));
  // ".." never climbs above the drive.
  EXPECT_EQ(plat::ToNativePath("\\..\\..\\..\\etc\\passwd"), Native("d/etc/passwd"));
}

TEST_F(MachineTest, OutsideTheMachineTheCurrentDirectoryIsDriveCRoot) {
  std::filesystem::current_path("/");
  EXPECT_EQ(plat::CurrentDirectory(), "C:\\");
  EXPECT_EQ(plat::ToNativePath("\\Program Files\\x"), Native("c/Program Files/x"));
}

// The first folder under the machine folder becomes the uppercase drive letter, and a bare drive
// folder gives that drive's root; paths outside the machine folder, or whose first folder is not a
// drive, give nullopt.
TEST_F(MachineTest, ToWindowsPathInvertsTheDriveLayout) {
  EXPECT_EQ(plat::ToWindowsPath(Native("c/www/a.htm")), "C:\\www\\a.htm");
  EXPECT_EQ(plat::ToWindowsPath(Native("e")), "E:\\");
  EXPECT_EQ(plat::ToWindowsPath("/usr/bin"), std::nullopt);
  EXPECT_EQ(plat::ToWindowsPath(Native("notadrive/x")), std::nullopt);
}

// With no SystemRoot override the Windows directory is C:\WINDOWS, and the machine layout already
// holds its system folder.
TEST_F(MachineTest, WindowsDirectoryDefaultsAndSystemRootOverride) {
  EXPECT_EQ(plat::WindowsDirectory(), "C:\\WINDOWS");
  EXPECT_TRUE(std::filesystem::is_directory(Native("c/WINDOWS/system")));

  // The value's trailing backslash is dropped: WindowsDirectory returns "D:\WinNT".
  setenv("SystemRoot", "D:\\WinNT\\", 1);
  EXPECT_EQ(plat::WindowsDirectory(), "D:\\WinNT");
  EXPECT_EQ(plat::ExpandEnvironment("%SystemRoot%\\system\\vostreld.exe"),
            "D:\\WinNT\\system\\vostreld.exe");
  // Variable names in %...% match whatever their case.
  EXPECT_EQ(plat::ExpandEnvironment("x%systemroot%y%SYSTEMROOT%"), "xD:\\WinNTyD:\\WinNT");
  // A lone '%' with no closing partner is copied through unchanged.
  EXPECT_EQ(plat::ExpandEnvironment("100%"), "100%");
  // EnsureMachineLayout builds the system folder under the current Windows directory, so after the
  // override it appears under drive D.
  ASSERT_TRUE(plat::EnsureMachineLayout());
  EXPECT_TRUE(std::filesystem::is_directory(Native("d/WinNT/system")));
  EXPECT_EQ(plat::ToNativePath(plat::WindowsDirectory() + "\\system\\VostrelWeb.log"),
            Native("d/WinNT/system/VostrelWeb.log"));
}

// On success the return is the length without the NUL, 10 for "C:\WINDOWS". When the buffer is too
// small, it returns the size needed including the NUL and writes nothing.
TEST_F(MachineTest, GetWindowsDirectoryFollowsTheBufferContract) {
  char buf[256];
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(plat::GetWindowsDirectory(buf, sizeof buf), 10u);
  EXPECT_STREQ(buf, "C:\\WINDOWS");

  // Too small by one (no room for the NUL): the size needed, nothing written.
  char small[10];
  std::memset(small, 'z', sizeof small);
  // Ten characters need 11 bytes, so a 10-byte buffer gets 11 back and keeps its 'z' fill.
  EXPECT_EQ(plat::GetWindowsDirectory(small, sizeof small), 11u);
  EXPECT_EQ(small[0], 'z');
  // Exactly 11 bytes is enough, and the return falls back to the length 10.
  EXPECT_EQ(plat::GetWindowsDirectory(buf, 11), 10u);
}

}  // namespace
