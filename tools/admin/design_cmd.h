// tolvo-admin "design": creates forms, views and agents in a database from a
// short JSON description (see design_cmd.cpp for the format).
#ifndef TOLVO_ADMIN_DESIGN_CMD_H
#define TOLVO_ADMIN_DESIGN_CMD_H

// argv[0] is the command name ("design"), then [--data DIR] PATH FILE
// (FILE "-" reads standard input). Returns 0 done, 1 failed, 2 usage error.
int AdminDesignCommand(int argc, char** argv);

#endif
