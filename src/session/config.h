/* The configuration database: which databases, forms and views the REST and
 * JSON-RPC interfaces may use, loaded from the view "Servers" into lists
 * hanging from the session; the load, the clean-up and the switch bits.
 * Lookups are LSXLsiSession::ValidKorbaneDB/Form/View (session.h). */
#ifndef TOLVO_SESSION_CONFIG_H
#define TOLVO_SESSION_CONFIG_H

#include <vadav/types.h>

class LSXLsiSession;

/* Switch bits of the flags words. */
#define KORBANE_REST 0x0001
#define KORBANE_RPC 0x0002
#define KORBANE_DISCOVERABLE 0x0004
#define KORBANE_NODE 0x0010
#define KORBANE_PYTHON 0x0020
#define KORBANE_ALL_FORMS 0x0100
#define KORBANE_ALL_VIEWS 0x0200
#define KORBANE_DESIGN 0x0400
#define KORBANE_CREATE_DOCS 0x1000
#define KORBANE_UPDATE_DOCS 0x2000
#define KORBANE_DELETE_DOCS 0x4000
#define KORBANE_SYSTEM_FIELDS 0x8000
#define KORBANE_CALLER_AGENTS 0x10000 /* forms only */

#define KORBANE_NAME_SIZE 132
#define KORBANE_PATH_SIZE 256
/* Most view entries a load reads. */
#define KORBANE_MAX_ENTRIES 10000

struct korbane_form {
    char name[KORBANE_NAME_SIZE];
    char query_open_agent[KORBANE_NAME_SIZE];
    char query_save_agent[KORBANE_NAME_SIZE];
    UNIVERSALNOTEID unid; /* of the form's design note in the configured database; zero when none */
    DWORD flags;
    korbane_form* next;
};

struct korbane_view {
    char name[KORBANE_NAME_SIZE];
    WORD flags;
    UNIVERSALNOTEID unid; /* of the view's design note in the configured database; zero when none */
    korbane_view* next;
};

struct korbane_db {
    korbane_form* forms;
    korbane_view* views;
    char title[KORBANE_PATH_SIZE];
    char path[KORBANE_PATH_SIZE]; /* '/' separators */
    WORD flags;
    TIMEDATE replica_id;
    korbane_db* next;
};

/* Replaces the session's configuration with this server's part of the
 * configuration database; the Vadav status of the load (0 = done). */
STATUS LoadKorbaneConfiguration(LSXLsiSession* session, const char* path);
/* Loads the database vadav.ini names in KorbaneConfigurationDB (its name
 * kept in session->config_name) and logs the outcome; kOK when none is
 * named. On failure the caller answers 403 with KORBANE_CONFIG_FAILED. */
STATUS LoadConfiguredKorbaneConfiguration(LSXLsiSession* session);
#define KORBANE_CONFIG_FAILED "Korbane Tolvo configuration failed - check Videda log for details."
void CleanupKorbaneConfiguration(LSXLsiSession* session);

#endif
