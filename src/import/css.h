/* The import's CSS engine over the rule store of render/cssrules.h: filing
 * and merging rules, selector matching against the parsed tree, reading
 * style sheets into a store, splitting declarations, and the style value
 * lookup with its shorthand expansion. */
#ifndef TOLVO_IMPORT_CSS_H
#define TOLVO_IMPORT_CSS_H

#include <vadav/types.h>

#include "import/tree.h"
#include "render/cssrules.h"

struct _HTMLImportContext;
struct xml_properties_info;
struct StyleProp;

/* Longest declaration text a rule takes from one block. */
#define CSS_STYLESTR_LIMIT 4096
/* Longest identifier (element, id, class, pseudo-element) kept. */
#define CSS_IDENT_SIZE 128
/* Longest selector item taken apart; a longer one is dropped. */
#define CSS_ITEM_SIZE 4096

/* ---- The store (cssmatch.cpp). ---- */

/* Counts the changes of rule texts (AddStylestr, AppendStylestr) in any store: it moves on
 * with every change of the calling thread (and with those of other threads). */
unsigned long long RuleTextChanges();
/* Replaces the rule's text with length bytes of text; nothing for an absent
 * text, a length of 0 or one above 4096. */
void AddStylestr(_CSSRules* rule, const char* text, DWORD length);
/* Old text, one blank, the bytes (or just the bytes); the same limits, and
 * nothing when the result would reach 65535 bytes (the text stays). */
void AppendStylestr(_CSSRules* rule, const char* text, DWORD length);
/* Files a rule by its subject's first test: ids, classes or others. A rule
 * without selector is ignored (it stays the caller's). */
void AddRule(_CSSSRuleHeader* store, _CSSRules* rule);
void AddRuleToIDs(_CSSSRuleHeader* store, _CSSRules* rule);
void AddRuleToClasses(_CSSSRuleHeader* store, _CSSRules* rule);
/* The first and last rule of the key's run in a sorted id or class list
 * ({null, null} when the key has none); null when the look-up cannot be made
 * for want of memory (the caller then walks the list). */
const std::pair<_CSSRules*, _CSSRules*>* FindKeyRun(const css_key_runs& index, const char* key);
/* The filed rule whose chain equals the selector chain, or null. */
_CSSRules* FindMatchingCSSRule(const _CSSSRuleHeader* store, const _selector* chain, BOOL ignorePseudo);
BOOL MatchExactly(const _selector* a, const _selector* b, BOOL ignorePseudo);
/* 0 unless the node is an element with a name; 1 for a rule without
 * selector; else MatchSelector on its subject. */
BOOL MatchCSSRules(const _CSSRules* rule, Node* node, BOOL excludeId, BOOL excludeClass, WORD pseudo);
BOOL MatchSelector(const _selector* compound, Node* node, BOOL excludeId, BOOL excludeClass, WORD pseudo);

/* ---- Reading CSS (cssparse.cpp). ---- */

/* Reads sheet text into the import's store (created when missing) or,
 * without an import context, into the render context's. 0, or 263 when the
 * store cannot be created. The whole length is read. */
STATUS ParseAndLoadCSS(_HTMLImportContext* context, xml_properties_info* render, const char* text, DWORD length);
/* An identifier (a letter, then letters, digits, "-" and "_") at pos into buffer
 * (size - 1 characters at most, the rest passed over); the position after
 * it, or pos with an empty buffer when no letter stands there. */
DWORD GetCSSIdent(const char* text, DWORD pos, DWORD length, char* buffer, DWORD size);
DWORD BypassCSSWhitespace(const char* text, DWORD pos, DWORD length);
/* Skips an at-rule from the characters after pos: after the first ";", or
 * after the "}" that follows a first "{"; the end when neither comes. */
DWORD ByPassCSSStatement(const char* text, DWORD pos, DWORD length);
/* Splits declaration text into name-sorted entries (the first value of a
 * name wins); returns the list. Names and values are malloc'd. */
StyleProp* CreateProps(StyleProp* list, const char* text);
_cssprop* CreateProps(_cssprop* list, const char* text);
/* Adds name=value to a rule's list unless the name is held. */
_cssprop* AddRuleProp(_cssprop* list, const char* name, const char* value);
/* Frees a rule's declaration list. */
void FreeRuleProps(_cssprop* list);
/* The address of a url(...): open points just after "url(". Blanks and a
 * pair of quotes around the address are left out. *close (when given) is
 * the byte after the closing parenthesis, or the end of the text. */
std::string CssUrlAddress(const char* open, const char** close);

/* ---- Linked sheets (csssheet.cpp). ---- */

/* A link element's sheet from the session's zip store or a file below the
 * import's base folder into the import's store. 0 when done or nothing to
 * do; 259 without href, for a remote href, a path outside the base folder
 * or a file that cannot be opened; 263 without memory. */
STATUS ImportHTMLStylesheet(void* unused, _HTMLImportContext* context, Node* link, void* unused2);

/* ---- Style values (stylelookup.cpp). Results flagged 1 in *allocated are
 * malloc'd copies the caller frees; 0 means the text belongs to the tree or
 * a rule. ---- */

const char* FindStyleValue(Node* node, const char* name, DWORD* allocated, _CSSSRuleHeader* first,
                           _CSSSRuleHeader* second);
DWORD FindStyleInt(Node* node, const char* name, _CSSSRuleHeader* first, _CSSSRuleHeader* second, DWORD def);
const char* FindStyleValueInSectionContainer(Node* node, const char* name, DWORD* allocated);
const char* FindStyleValueFromCSSRules(Node* node, const char* name, DWORD* allocated, _CSSSRuleHeader* first,
                                       _CSSSRuleHeader* second);
/* One declaration list; shorthands are expanded only with a flag pointer.
 * A value the list holds is answered as the list's (flag 0): it lives as
 * long as the list. */
const char* FindStyleValueInternal(StyleProp* list, const char* name, DWORD* allocated);
const char* FindStyleValueInternal(_cssprop* list, const char* name, DWORD* allocated);
/* FALSE when neither the node nor any ancestor declares anything (style
 * attribute or a rule of either store) that a lookup of the name could
 * find: every lookup of the name along that ancestry answers none. */
BOOL StyleMayBeFound(Node* node, const char* name, _CSSSRuleHeader* first, _CSSSRuleHeader* second);
/* The same question in two halves, for a caller asking of many names at one
 * node: the names the node and its ancestors declare, and the names a lookup
 * of one name answers from, as bits. A lookup may find something only when
 * the two share a bit. */
unsigned long long StyleNamesAbove(Node* node, _CSSSRuleHeader* first, _CSSSRuleHeader* second);
unsigned long long StyleNameBits(const char* name);
/* Frees a result flagged allocated (null is fine). */
void FreeStyleValue(const char* value, DWORD allocated);
/* The record the text runs keep of the font worked out under a node, held
 * with the node's style memo and emptied with it (runs.cpp owns its form);
 * null without memory. */
struct text_font_memo;
text_font_memo* NodeTextFontMemo(Node* node);
text_font_memo* NewTextFontMemo();
void ForgetTextFontMemo(text_font_memo* memo);
void DeleteTextFontMemo(text_font_memo* memo);
/* The memo that the texts of all nodes alike to this one share: nodes whose
 * names, attributes, declarations and matching rules are the same, and
 * their ancestors' likewise, all the way up. tree and rule_texts are
 * TreeChanges() and RuleTextChanges() now. Null without memory. */
text_font_memo* AlikeTextFontMemo(Node* node, _CSSSRuleHeader* first, _CSSSRuleHeader* second,
                                  unsigned long long tree, unsigned long long rule_texts);

#endif
