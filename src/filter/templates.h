/* Recognized templates: the host's list of templates (by replica ID, path
 * prefix or the name of the design template a database inherits from) with
 * their forms, and the per-database cache of decisions. Exported with the
 * record layouts below; nothing in the library fills the template list. */
#ifndef TOLVO_FILTER_TEMPLATES_H
#define TOLVO_FILTER_TEMPLATES_H

#include <vadav/types.h>

class LSXLsiSession;

struct recognized_form {
    char name[56]; /* '*' first: every form */
    recognized_form* next;
};

struct recognized_template {
    char name[64]; /* '[' replica text, '<' path prefix '>', else a template name */
    recognized_form* forms;
    void* reserved;
    recognized_template* next;
};

struct recognized_db {
    int64_t uses;
    TIMEDATE replica_id;
    recognized_template* matched; /* null: a system database */
    recognized_db* next;
};

extern "C" {
extern LSXLsiSession* gSession_;
extern recognized_template* recognized_templates_;
extern recognized_db* recognized_dbs_;
extern char processname[256];

/* The template a note of the database belongs to, or null; *form the
 * matched form. statusText (room for the database path and three more
 * characters) tells how the call was decided. */
recognized_template* MatchRecognizedTemplates(DBHANDLE db, NOTEHANDLE note, char* statusText,
                                              recognized_form** form);
}

#endif
