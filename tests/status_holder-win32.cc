// Holds the board's Status.Dat open, as another program on the board does,
// from the moment it makes the file "held" until a file "release" appears:
// for the tests of runs that meet a status file in use. (Windows only.)
//   status_holder           reads it, sharing reading and writing, as the
//                           board software and the C run-time's fopen do
//   status_holder writing   writes it, sharing reading only
#include <windows.h>

#include <cstring>

namespace {

bool exists(const wchar_t* name) { return GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main(int argc, char** argv) {
  bool writing = argc > 1 && std::strcmp(argv[1], "writing") == 0;
  HANDLE status = CreateFileW(L"Status.Dat", writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                              writing ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (status == INVALID_HANDLE_VALUE) return 1;
  HANDLE held = CreateFileW(L"held", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(held);
  while (!exists(L"release")) Sleep(10);
  CloseHandle(status);
  return 0;
}
