// A record chain over a fixture's host-form records, for tests of code that
// walks chains (probes, the chunk engine, renderers). Header-only: it needs
// record storage (records/records.h), which only tests linking the library
// have. The chain owns its nodes and data; never hand it to the release
// functions of record storage (load a body context for that).
#ifndef TOLVO_TEST_FIXTURE_CHAIN_H
#define TOLVO_TEST_FIXTURE_CHAIN_H

#include <algorithm>
#include <deque>
#include <vector>

#include "fixture_richtext.h"
#include "records/records.h"

namespace tolvo::test {

class FxChain {
public:
    explicit FxChain(const RichText& rt) {
        for (const FxRecord& r : rt.records()) {
            // As the loader sizes them: room for a terminating zero, and
            // paragraph records padded to a full 92-byte definition.
            size_t room = r.host.size() + 1;
            if (r.signature == SIG_CD_PABDEFINITION || r.signature == SIG_CD_PABREFERENCE)
                room = std::max<size_t>(room, CDPABDEFINITION_FULL_HOST);
            data_.emplace_back(room, 0);
            std::copy(r.host.begin(), r.host.end(), data_.back().begin());
            nodes_.emplace_back();
            record_storage& n = nodes_.back();
            n.record_type = r.signature;
            n.record_length = DWORD(r.host.size());
            n.sequence = DWORD(nodes_.size());
            n.data = reinterpret_cast<char*>(data_.back().data());
            if (nodes_.size() > 1) {
                record_storage& p = nodes_[nodes_.size() - 2];
                p.next = &n;
                n.prev = &p;
            }
        }
    }
    FxChain(const FxChain&) = delete;
    FxChain& operator=(const FxChain&) = delete;

    record_storage* first() { return nodes_.empty() ? nullptr : &nodes_.front(); }
    record_storage* last() { return nodes_.empty() ? nullptr : &nodes_.back(); }
    record_storage* at(size_t i) { return i < nodes_.size() ? &nodes_[i] : nullptr; }
    size_t size() const { return nodes_.size(); }

private:
    std::deque<Bytes> data_;
    std::deque<record_storage> nodes_;
};

}  // namespace tolvo::test

#endif
