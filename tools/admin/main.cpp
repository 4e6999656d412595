// tolvo-admin: the stand-in's administration tool (databases, access control
// lists, directory users and groups, note listings). The work is done by
// VadavAdminMain in the stand-in library, where tests can call it.
#include <vadav/database.h>

#include <cstdio>

int main(int argc, char** argv) {
    return VadavAdminMain(argc, const_cast<const char* const*>(argv), stdin, stdout, stderr);
}
