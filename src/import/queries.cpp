/* Parsed-tree queries and the document pre-checks. Searches that follow the
 * tree's depth are bounded by the nesting cap or use an explicit stack. */
#include "import/queries.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "session/props.h"

namespace {

/* Deepest recursion of the searches below: the nesting cap and the levels
 * the parser adds itself. */
const unsigned kSearchDepth = 4 * HTML_MAX_DEPTH + 16;

// A null name matches nothing, which lets callers leave out their optional second name.
bool NameIs(const Node* node, const char* name) {
    return node && node->element && name && strcasecmp(node->element, name) == 0;
}

bool HoldsText(const Node* node) {
    return node->type == TextNode && node->end > node->start;
}

// Blanks here are space, line feed and carriage return; a tab counts as text. The end is cut to
// the buffer's size, so a range running past it is read only as far as it exists.
bool NonBlank(const Lexer* lexer, const Node* node) {
    if (!lexer || !lexer->lexbuf) return false;
    DWORD end = node->end > lexer->lexsize ? lexer->lexsize : node->end;
    for (DWORD i = node->start; i < end; ++i) {
        char c = lexer->lexbuf[i];
        if (c != ' ' && c != '\n' && c != '\r') return true;
    }
    return false;
}

// Finds the first text in document order that passes the tests. The offset decides what lies
// behind the search: "after" only steps over that one node, and earlier texts are ruled out by
// ending at or before offset.
Node* TextBelow(const Lexer* lexer, Node* node, Node* after, DWORD offset, bool non_blank, unsigned level) {
    // Too deep a level counts as nothing found there; the callers above go on with their next
    // children.
    if (level > kSearchDepth) return nullptr;
    if (HoldsText(node)) {
        if (node != after) {
            if (!non_blank || NonBlank(lexer, node)) return node;
        } else {
            after = nullptr;
        }
    }
    for (Node* child = node->content; child; child = child->next) {
        if (HoldsText(child)) {
            if (child == after) {
                // With texts ending at 5 and 9 and offset 0, meeting the first as "after" raises
                // offset to 5, so the second is answered since 9 is greater. The raised value
                // holds for the rest of this list and below it, not for the levels above.
                if (child->end > offset) offset = child->end;
                after = nullptr;
            } else if ((offset == 0 || child->end > offset) && (!non_blank || NonBlank(lexer, child))) {
                return child;
            }
        }
        if (child->content) {
            Node* found = TextBelow(lexer, child, after, offset, non_blank, level + 1);
            if (found && found->end > offset) return found;
        }
    }
    return nullptr;
}

/* -1: none for this list, 0: go on, 1: *found set. */
int Matching(const Lexer* lexer, Node* node, Node** after, const char* text, size_t length, bool prefix,
             Node** found) {
    DWORD size = node->end - node->start;
    // Decides whether the text is compared at all: as a prefix it has to be at least as long as
    // the wanted string, otherwise exactly as long. The comparison is case-sensitive.
    bool compared = prefix ? size >= length : size == length;
    if (compared) {
        if (node->end <= lexer->lexsize && std::memcmp(lexer->lexbuf + node->start, text, length) == 0) {
            *found = node;
            return 1;
        }
        return -1;
    }
    (void)after;
    // Texts of unfit length end the list unless blank. Looking for exactly "abc", a text of two
    // blanks is passed over, while "ab" ends the list.
    return NonBlank(lexer, node) ? -1 : 0;
}

// Looks for a match in the first non-blank text of each list rather than in all texts. Only the
// "after" node itself is stepped over; texts before it are tested as well.
Node* MatchBelow(const Lexer* lexer, Node* node, Node* after, const char* text, size_t length, bool prefix,
                 unsigned level) {
    if (level > kSearchDepth) return nullptr;
    Node* found = nullptr;
    if (HoldsText(node)) {
        if (node != after) {
            int verdict = Matching(lexer, node, &after, text, length, prefix, &found);
            if (verdict) return found;
        } else {
            after = nullptr;
        }
    }
    for (Node* child = node->content; child; child = child->next) {
        if (HoldsText(child)) {
            if (child == after) {
                after = nullptr;
            } else {
                int verdict = Matching(lexer, child, &after, text, length, prefix, &found);
                // A refusal returns null and so ends just this list; the caller one level up sees
                // nothing found and goes on with its next child.
                if (verdict) return found;
            }
        }
        if (child->content) {
            found = MatchBelow(lexer, child, after, text, length, prefix, level + 1);
            if (found) return found;
        }
    }
    return nullptr;
}

template <class Test>
Node* SearchLists(Node* node, Node* after, DWORD* seen, Test test, unsigned level) {
    if (level > kSearchDepth) return nullptr;
    for (Node* n = node; n; n = n->next) {
        if (after && n == after) {
            // Shared by all levels of the recursion, so nodes count as coming after in search
            // order, not document order. It is not reset here: a caller that passes "after" has to
            // hand in a zeroed *seen, and without one nothing is found.
            if (seen) *seen = 1;
            continue;
        }
        if (test(n) && (!after || (seen && *seen))) return n;
    }
    for (Node* n = node; n; n = n->next) {
        if (!n->content) continue;
        Node* found = SearchLists(n->content, after, seen, test, level + 1);
        if (found) return found;
    }
    return nullptr;
}

bool ValueIs(const AttVal* attribute, const char* name, const char* value) {
    return attribute->attribute && strcasecmp(attribute->attribute, name) == 0 && attribute->value &&
           strcasecmp(attribute->value, value) == 0;
}

}  // namespace

Node* FindFirstTag(Node* node, const tag_row* tag, WORD depth, BOOL depth_first) {
    if (!node) return nullptr;
    // The start node itself counts, so depth 0 tests it alone and depth 1 adds its children.
    if (node->tag == tag) return node;
    if (depth == 0) return nullptr;
    if (depth_first) {
        // Each child's subtree is finished before the next child, which gives the first match in
        // document order.
        for (Node* child = node->content; child; child = child->next) {
            if (child->type == TextNode) continue;
            Node* found = FindFirstTag(child, tag, (WORD)(depth - 1), depth_first);
            if (found) return found;
        }
        return nullptr;
    }
    for (Node* child = node->content; child; child = child->next)
        if (child->type != TextNode && child->tag == tag) return child;
    // Not a strict level order: all children are tested first, but then the first child's whole
    // subtree is searched before the second child's own children.
    for (Node* child = node->content; child; child = child->next) {
        if (child->type == TextNode) continue;
        Node* found = FindFirstTag(child, tag, (WORD)(depth - 1), depth_first);
        if (found) return found;
    }
    return nullptr;
}

Node* FindTextBelow(Node* node, Node* after, DWORD offset) {
    // The null lexer is fine because the buffer is read only when blank texts are to be skipped.
    return node ? TextBelow(nullptr, node, after, offset, false, 0) : nullptr;
}

Node* FindNonBlankTextBelow(Lexer* lexer, Node* node, Node* after, DWORD offset) {
    // Without a lexer or its buffer each text counts as blank, so nothing is found.
    return node ? TextBelow(lexer, node, after, offset, true, 0) : nullptr;
}

Node* FirstNonBlankTextNodeMatchingString(Lexer* lexer, Node* node, Node* after, const char* text, BOOL prefix) {
    if (!lexer || !node || !text) return nullptr;
    return MatchBelow(lexer, node, after, text, std::strlen(text), prefix != 0, 0);
}

// Takes the nearest parent of that name whatever its node type; the node itself is not tested.
Node* EnclosingTag(Node* node, const char* name) {
    if (!node || !name) return nullptr;
    for (Node* up = node->parent; up; up = up->parent)
        if (NameIs(up, name)) return up;
    return nullptr;
}

// Nearest first, and limited to nodes of type StartTag, unlike EnclosingTag. The second name is an
// optional alternative.
Node* FindAncestorTag(Node* node, const char* first, const char* second) {
    if (!node || !first || !*first) return nullptr;
    for (Node* up = node->parent; up; up = up->parent)
        if (up->type == StartTag && (NameIs(up, first) || NameIs(up, second))) return up;
    return nullptr;
}

// For an item inside ul, ol and ul, asking for "ul" and "ol" gives 3. The node itself is not
// counted.
WORD CountAncestorTags(Node* node, const char* first, const char* second) {
    if (!node || !first || !*first) return 0;
    WORD count = 0;
    for (Node* up = node->parent; up; up = up->parent)
        if (up->type == StartTag && (NameIs(up, first) || NameIs(up, second))) ++count;
    return count;
}

// The node is the head of a list: its following siblings are searched along with everything below
// them.
Node* FindTagRecursively(Node* node, const char* first, const char* second, Node* after, DWORD* seen) {
    if (!node || !first) return nullptr;
    return SearchLists(
        node, after, seen, [first, second](Node* n) { return NameIs(n, first) || NameIs(n, second); }, 0);
}

Node* FindTagWithAttributeValue(_HTMLImportContext*, Node* node, const char* tag, const char* attribute,
                                const char* value, BOOL contains) {
    if (!node || !tag || !attribute || !value) return nullptr;
    return SearchLists(
        node, nullptr, nullptr,
        [tag, attribute, value, contains](Node* n) {
            if (!NameIs(n, tag)) return false;
            AttVal* found = FindAttr(n, attribute);
            if (!found || !found->value) return false;
            // Both forms ignore case: with "contains" the value may stand anywhere in the
            // attribute's, otherwise it has to be all of it.
            return contains ? stristr(found->value, value) != nullptr : strcasecmp(found->value, value) == 0;
        },
        0);
}

namespace {

/* False only where two first bytes rule out a case-blind match of the names
 * (ASCII bytes folded; any other byte is left to strcasecmp). */
inline bool MayMatchFirst(unsigned char a, unsigned char b) {
    // How strcasecmp folds bytes above ASCII depends on the locale, so they are never ruled out
    // here. A wrong "true" only costs one full comparison, while a wrong "false" would lose an
    // attribute.
    if (a >= 128 || b >= 128) return true;
    if (a >= 'A' && a <= 'Z') a = (unsigned char)(a + ('a' - 'A'));
    if (b >= 'A' && b <= 'Z') b = (unsigned char)(b + ('a' - 'A'));
    return a == b;
}

}  // namespace

// When an element holds the same name twice, the first one wins.
AttVal* FindAttr(Node* node, const char* name) {
    if (!node || !name) return nullptr;
    /* The first letters are compared before the whole names: most differ there. */
    for (AttVal* attribute = node->attributes; attribute; attribute = attribute->next)
        if (attribute->attribute &&
            MayMatchFirst((unsigned char)attribute->attribute[0], (unsigned char)name[0]) &&
            strcasecmp(attribute->attribute, name) == 0)
            return attribute;
    return nullptr;
}

// Null means the attribute is absent, an empty string that it is there without a value.
// FindAttrValueIncludingParentsPtr depends on the difference.
const char* FindAttrValuePtr(Node* node, const char* name) {
    AttVal* attribute = FindAttr(node, name);
    if (!attribute) return nullptr;
    return attribute->value ? attribute->value : "";
}

const char* FindAttrValueIncludingParentsPtr(Node* node, const char* name, const char* first_tag,
                                             const char* second_tag) {
    if (!node) return nullptr;
    const char* value = FindAttrValuePtr(node, name);
    // An attribute that is present stops the search even when its value is empty, so it overrides
    // whatever the parents say.
    if (value || !first_tag) return value;
    Node* first = FindAncestorTag(node, first_tag, nullptr);
    if (!first) return nullptr;
    value = FindAttrValuePtr(first, name);
    if (value || !second_tag) return value;
    // Sought above the first ancestor, not above the node. With tr and table, a cell's own value
    // comes first, then its row's, then that of the table around the row.
    Node* second = FindAncestorTag(first, second_tag, nullptr);
    return second ? FindAttrValuePtr(second, name) : nullptr;
}

// Each attribute has to equal one of the three pairs, ignoring case; a single other attribute or
// value gives 0.
int OnlyAttributesAreVals(Node* node, const char* name1, const char* value1, const char* name2,
                          const char* value2, const char* name3, const char* value3, BOOL allow_other_count) {
    if (!node || !name1 || !name2 || !name3) return 0;
    if (!node->attributes) return allow_other_count ? 1 : 0;
    int count = 0;
    for (AttVal* attribute = node->attributes; attribute; attribute = attribute->next) {
        if (!ValueIs(attribute, name1, value1) && !ValueIs(attribute, name2, value2) &&
            !ValueIs(attribute, name3, value3))
            return 0;
        ++count;
    }
    // Without allow_other_count exactly two attributes are required, so one or all three of the
    // pairs do not pass.
    return count == 2 || allow_other_count ? 1 : 0;
}

// An element without attributes answers whatever the caller passed as no_attributes.
int OnlyAttributeIsVal(Node* node, const char* name, const char* value, int no_attributes) {
    if (!node) return 0;
    if (!node->attributes) return no_attributes;
    AttVal* attribute = node->attributes;
    if (attribute->next || !attribute->attribute || !name || strcasecmp(attribute->attribute, name) != 0) return 0;
    // A null or empty wanted value accepts the attribute with any value, or with none.
    if (!value || !*value) return 1;
    return attribute->value && strcasecmp(attribute->value, value) == 0 ? 1 : 0;
}

int OnlyAttributeIs(Node* node, const char* name, int no_attributes) {
    if (!node) return 0;
    if (!node->attributes) return no_attributes;
    AttVal* attribute = node->attributes;
    return !attribute->next && attribute->attribute && name && strcasecmp(attribute->attribute, name) == 0 ? 1 : 0;
}

int IsSectionContainerDiv(Node* node) {
    if (!node || node->tag != tag_div) return 0;
    AttVal* attribute = GetAttrByName(node, "class");
    // Only the start of the class value is compared, with case: "sctnc2" passes, "note sctnc2"
    // does not.
    return attribute && attribute->value && std::strncmp(attribute->value, "sctnc", 5) == 0 ? 1 : 0;
}

namespace {

bool TableElement(const Node* node) {
    return node->tag == tag_table && IsElement(node);
}

bool RemoteImage(Node* node) {
    if (node->tag != tag_img || !IsElement(node)) return false;
    const char* source = FindAttrValuePtr(node, "src");
    // The scheme is matched in either case. Relative paths and other schemes don't count as
    // remote.
    return source && (strncasecmp(source, "http:", 5) == 0 || strncasecmp(source, "https:", 6) == 0);
}

}  // namespace

// The depth is the number of tables already around the starting list, so a search can begin inside
// a table.
int IncludesDeepNestedTable(Node* node, WORD limit, WORD depth) {
    if (limit == 0) limit = 8;
    struct entry {
        Node* list;
        unsigned depth;
    };
    std::vector<entry> pending{{node, depth}};
    while (!pending.empty()) {
        entry at = pending.back();
        pending.pop_back();
        // Each entry's depth counts the tables around that list. With limit 8 the children of a
        // ninth nested table come up with depth 9 and answer 1; an empty ninth table pushes
        // nothing and so doesn't count.
        if (at.depth > limit) return 1;
        // The order in which lists are taken doesn't matter, since a single one beyond the limit
        // settles the answer.
        for (Node* n = at.list; n; n = n->next)
            if (n->content) pending.push_back({n->content, at.depth + (TableElement(n) ? 1u : 0u)});
    }
    return 0;
}

int IncludesRemoteImages(Node* first) {
    std::vector<Node*> pending;
    Node* node = first;
    while (node || !pending.empty()) {
        if (!node) {
            node = pending.back();
            pending.pop_back();
            continue;
        }
        if (RemoteImage(node)) return 1;
        if (node->content) {
            // The sibling may be null; the loop then pops again until it finds a node or the stack
            // is empty.
            pending.push_back(node->next);
            node = node->content;
        } else {
            node = node->next;
        }
    }
    return 0;
}

namespace {

/* The pre-checks gathered during the integrity walk, over the whole tree
 * and over the body (the list from it) as FindBody finds it. */
class PreChecks {
public:
    PreChecks(Node* root, unsigned limit) : root_(root), limit_(limit) {}

    void Visit(Node* node) {
        // Only the first html directly under the root and the first body directly under that html
        // are taken; later ones are ignored.
        if (!html_ && node->parent == root_ && node->tag == tag_html) {
            html_ = node;
        } else if (html_ && !body_ && node->parent == html_ && node->tag == tag_body) {
            body_ = node;
            // Stays set past the end of the body element, so siblings following it still count as
            // body until the walk leaves the html element.
            in_body_ = true;
        }
        if (RemoteImage(node)) {
            remote_all_ = true;
            remote_body_ = remote_body_ || in_body_;
        }
    }
    // Down and Up have to come in pairs for the same node, or the table count drifts for the rest
    // of the walk.
    void Down(Node* node) {
        if (TableElement(node)) ++tables_;
        // With a limit of 8 the ninth table around the current children sets the flag. Flags are
        // never cleared, so one deep spot is enough.
        if (tables_ > limit_) {
            deep_all_ = true;
            deep_body_ = deep_body_ || in_body_;
        }
    }
    void Up(Node* node) {
        if (TableElement(node)) --tables_;
        if (node == html_) in_body_ = false;
    }

    // Once a body was found only what lies in it counts; a tree without one is judged as a whole.
    bool Deep() const { return body_ ? deep_body_ : deep_all_; }
    bool Remote() const { return body_ ? remote_body_ : remote_all_; }

private:
    Node* root_;
    unsigned limit_;
    Node* html_ = nullptr;
    Node* body_ = nullptr;
    bool in_body_ = false;
    unsigned tables_ = 0; /* table elements above the children walked */
    bool deep_all_ = false;
    bool deep_body_ = false;
    bool remote_all_ = false;
    bool remote_body_ = false;
};

}  // namespace

int CheckParsedTree(Node* root, WORD limit, int* deep_tables, int* remote_images) {
    // A limit of 0 means 8, as in IncludesDeepNestedTable, so both checks agree on the default.
    PreChecks checks(root, limit ? limit : 8);
    // One walk verifies the links and gathers both answers. When it fails, the two outputs are
    // left untouched, so the caller must look at the return value first.
    if (!WalkCheckingLinks(root, checks)) return 0;
    *deep_tables = checks.Deep() ? 1 : 0;
    *remote_images = checks.Remote() ? 1 : 0;
    return 1;
}
