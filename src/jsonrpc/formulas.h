/* Formulas of the JSON layer: a Vadav formula evaluated against a note into
 * its raw value, left in the session's scratch for the document reader. */
#ifndef TOLVO_JSONRPC_FORMULAS_H
#define TOLVO_JSONRPC_FORMULAS_H

#include <vadav/types.h>

class LSXLsiSession;

/* Compiles and evaluates formula (formulaLength bytes) against note. On 0 the
 * value (without its type word) is in session->scratch with its length in
 * session->scratch_length and the type in *type; 1150 when the value does not
 * fit the scratch (length 0); 257 without session, note or formula; else the
 * compile or evaluation status. */
STATUS ComputeValueToFormulaString(LSXLsiSession* session, NOTEHANDLE note, const char* formula,
                                   WORD formulaLength, WORD* type);

#endif
