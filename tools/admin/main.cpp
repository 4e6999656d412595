// tolvo-admin: the stand-in's administration tool (databases, access control
// lists, directory users and groups, note listings). The work is done by
// VadavAdminMain in the stand-in library, where tests can call it.
#include <vadav/database.h>

#include <cstdio>

int KorbaneConfigAdmin(int argc, const char* const* argv, FILE* out, FILE* err);

int main(int argc, char** argv) {
    int rc = KorbaneConfigAdmin(argc, const_cast<const char* const*>(argv), stdout, stderr);
    if (rc >= 0) return rc;
    return VadavAdminMain(argc, const_cast<const char* const*>(argv), stdin, stdout, stderr);
}
