/* Formulas: compiling, merging, decompiling and computing formula-language
 * text against notes, and computing a document with its form.
 *
 * Compiled formula layout (the stand-in's own; stored in TYPE_FORMULA items,
 * all words little-endian):
 *   WORD  signature FORMULA_SIGNATURE ('F','V')
 *   WORD  version (1)
 *   DWORD total length of the compiled formula, this header included
 *   WORD  flags (FORMULA_FLAG_*)
 *   WORD  source length, then WORD name length, then WORD part count
 *   the source text, then the name (the item a column formula computes)
 *   part count merged parts, each: WORD name length, WORD compiled length
 *   (0: a summary item without formula), the name, the compiled formula.
 * Decompile gives the source back byte for byte.
 *
 * The language as the stand-in runs it: text is LMBCS; the comparison
 * operators order text by the platform's collation without regard to case
 * or accents, while @Contains, @Begins, @Ends, @Member, @IsMember and
 * @Replace compare exactly; text functions count characters; dates and
 * times are read and shown in the stand-in's local zone. @functions that
 * need a client, the network or vadav.ini (@Command, @DbLookup,
 * @Environment, ...) compile but give ERR_FORMULA_UNSUPPORTED when run;
 * unknown @functions do not compile. Permuted operators take lists whose
 * sizes multiply to at most 65535 (ERR_FORMULA_TOO_BIG), and each evaluation
 * has a budget of work: past it the evaluation ends with
 * ERR_FORMULA_TOO_COMPLEX and a log line naming the formula. */
#ifndef VADAV_FORMULA_H
#define VADAV_FORMULA_H

#include <vadav/types.h>

VADAV_BEGIN

#define FORMULA_SIGNATURE 0x5646
#define FORMULA_HEADER_SIZE 16
#define FORMULA_FLAG_SELECT 0x0001 /* the source holds a SELECT statement */

/* Formula errors (compile and evaluation). */
#define ERR_FORMULA_SYNTAX 0x0A01           /* syntax error */
#define ERR_FORMULA_UNKNOWN_FUNCTION 0x0A02 /* unknown @function */
#define ERR_FORMULA_UNTERMINATED 0x0A03     /* unterminated text or bracket */
#define ERR_FORMULA_DATATYPE 0x0A04         /* incorrect data type for operator or @function */
#define ERR_FORMULA_ARGCOUNT 0x0A05         /* incorrect number of arguments */
#define ERR_FORMULA_UNSUPPORTED 0x0A06      /* @function not available on the server */
#define ERR_FORMULA_ERROR_VALUE 0x0A07      /* the formula's value is @Error */
#define ERR_FORMULA_BAD_ARGUMENT 0x0A08     /* argument out of range */
#define ERR_FORMULA_TOO_COMPLEX 0x0A09      /* nesting, size or work beyond the interpreter's limits */
#define ERR_FORMULA_INVALID 0x0A0A          /* not a compiled formula */
#define ERR_FORMULA_TOO_BIG 0x0A0B          /* result does not fit a value */
#define ERR_FORMULA_DIVIDE 0x0A0C           /* division by zero */
#define ERR_FORMULA_CONTEXT 0x0A0D          /* no note to compute on */

/* The message of a formula status (null for others). */
const char* FormulaStatusText(STATUS status);

/* Compile text into a new memory handle. On a syntax error the status is
 * returned and also given in *retCompileError with the position: line and
 * column (1-based), offset and length of the offending token in the text. */
STATUS NSFFormulaCompile(const char* formulaName, WORD formulaNameLength, const char* formulaText,
                         WORD formulaTextLength, FORMULAHANDLE* rethFormula, WORD* retFormulaLength,
                         STATUS* retCompileError, WORD* retCompileErrorLine, WORD* retCompileErrorColumn,
                         WORD* retCompileErrorOffset, WORD* retCompileErrorLength);

/* The source of a compiled formula in a new handle (text without terminator). */
STATUS NSFFormulaDecompile(const void* formulaBuffer, BOOL selectionFormula, DHANDLE* rethFormulaText,
                           WORD* retFormulaTextLength);

STATUS NSFFormulaGetSize(FORMULAHANDLE hFormula, WORD* retFormulaLength);

/* Adds an item to a (selection) formula's summary items. */
STATUS NSFFormulaSummaryItem(FORMULAHANDLE hFormula, const char* itemName, WORD itemNameLength);

/* Appends the compiled formula hSrc (compiled with a name) to hDest as the
 * formula of its summary item of that name. */
STATUS NSFFormulaMerge(FORMULAHANDLE hSrc, FORMULAHANDLE hDest);

/* Number of merged parts and one part's name and compiled formula (null when the
 * part has none); pointers point into formulaBuffer. Views use these. */
WORD NSFFormulaPartCount(const void* formulaBuffer);
STATUS NSFFormulaGetPart(const void* formulaBuffer, WORD index, const char** retName, WORD* retNameLength,
                         const void** retFormula);

/* Computation. Flags: none yet. */
#define COMPUTE_NOFLAGS 0
STATUS NSFComputeStart(WORD flags, const void* compiledFormula, HCOMPUTE* rethCompute);
/* Result in a new handle: the type word (TYPE_TEXT, TYPE_TEXT_LIST, TYPE_NUMBER,
 * TYPE_NUMBER_RANGE, TYPE_TIME, TYPE_TIME_RANGE) then the value in stored form.
 * noteHandle may be NULLHANDLE. Any out pointer may be null. */
STATUS NSFComputeEvaluate(HCOMPUTE hCompute, NOTEHANDLE noteHandle, DHANDLE* rethResult,
                          WORD* retResultLength, BOOL* retNoteMatchesFormula, BOOL* retNoteShouldBeDeleted,
                          BOOL* retNoteModified);
STATUS NSFComputeStop(HCOMPUTE hCompute);
/* The field name that @ThisName gives during later evaluations (null clears it). */
STATUS NSFComputeSetFieldName(HCOMPUTE hCompute, const char* fieldName);

/* Computing a note with its form: default value (phase 1), input translation
 * (2) and input validation (3) formulas of each field of the form. */
#define CWF_DV_FORMULA 1
#define CWF_IT_FORMULA 2
#define CWF_IV_FORMULA 3
#define CWF_COMPUTED_FORMULA 4
#define CWF_DATATYPE_CONVERSION 5
#define CWF_COMPUTED_FORMULA_SAVE 6

/* What the callback answers. */
#define CWF_ABORT 1         /* stop: NSFNoteComputeWithForm returns the failure */
#define CWF_NEXT_FIELD 2    /* go on with the next field */
#define CWF_RECHECK_FIELD 3 /* taken as CWF_NEXT_FIELD (no second pass) */

/* Callback: the field's CDFIELD record (stored form), the phase, the error
 * status, a handle to the error text (owned by the stand-in) and its length. */
typedef WORD (*CWF_ERROR_PROC)(const void* pCDField, WORD phase, STATUS error, DHANDLE hErrorText,
                               WORD wErrorTextSize, void* ctx);

/* hFormNote: the form (NULLHANDLE: the form named by the note's "Form" item).
 * The form's fields are the CDFIELD records of its "$Body" items; for each,
 * in order: the default value formula fills a missing item (a computed field,
 * Flags 0x0100 with 0x0008, takes its value every time, phase 4; a computed
 * for display field, 0x0100 alone, is left alone), the input
 * translation formula (with @ThisName/@ThisValue) replaces the item's value,
 * the input validation formula must give @Success (1); any other value fails,
 * a text value being the failure message. Failures and formula errors go to
 * the callback (without one they end the computation) with the field's
 * stored CDFIELD record and a handle to the message. dwFlags: not used.
 * Returns ERR_NOTE_VALIDATION, or the formula's error status, when stopped. */
#define ERR_NOTE_VALIDATION 0x0A10
#define ERR_FORM_NOT_FOUND 0x0A11
STATUS NSFNoteComputeWithForm(NOTEHANDLE hNote, NOTEHANDLE hFormNote, DWORD dwFlags,
                              CWF_ERROR_PROC errorRoutine, void* ctx);

/* Set-up helper of the stand-in (admin tool, samples, tests): writes a form
 * design note ("$TITLE", "$Flags", "$Fields" and a "$Body" of CDFIELD
 * records carrying the compiled formulas). Null or empty formulas are left out. */
typedef struct {
    const char* name;
    WORD dataType; /* TYPE_TEXT, TYPE_TEXT_LIST, TYPE_NUMBER, TYPE_TIME, TYPE_COMPOSITE, ... */
    WORD flags;    /* CDFIELD Flags: 0x0002 editable, 0x0108 computed, 0x0100 computed for display */
    const char* defaultFormula;
    const char* translationFormula;
    const char* validationFormula;
    const char* description;
} VADAV_FORM_FIELD;

STATUS VadavCreateForm(DBHANDLE db, const char* title, const VADAV_FORM_FIELD* fields, WORD fieldCount,
                       const char* designFlags, NOTEID* retNoteID);

/* Test hook: the work one evaluation may do from now on (0 gives back the
 * default). Fuzz runs lower it so that no single input runs for long. */
void VadavSetFormulaWorkBudget(DWORD units);

VADAV_END

#endif
