// A row sink for tests: keeps every version of every row in the order they
// came, and the last version of each by its id.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "journal/recorder.h"

namespace haldra::testing {

class RecordingSink : public journal::RowSink {
  public:
    void Put(const journal::Entry& entry) override { puts.push_back(entry); }
    void PutProfile(const journal::StoredProfile& profile) override {
        profiles.push_back(profile);
    }
    std::string NotDurableBecause() const override { return notDurable; }

    // The rows as the journal would hold them: last version, first-seen order.
    std::vector<journal::Entry> Rows() const {
        std::vector<journal::Entry> rows;
        for (const journal::Entry& entry : puts) {
            auto same = std::find_if(rows.begin(), rows.end(),
                                     [&](const journal::Entry& row) { return row.id == entry.id; });
            if (same == rows.end()) {
                rows.push_back(entry);
            } else {
                *same = entry;
            }
        }
        return rows;
    }
    std::vector<journal::Entry> RowsOf(journal::Kind kind) const {
        std::vector<journal::Entry> rows = Rows();
        std::erase_if(rows, [kind](const journal::Entry& row) { return row.kind != kind; });
        return rows;
    }

    std::vector<journal::Entry> puts;
    std::vector<journal::StoredProfile> profiles;
    std::string notDurable;  // what the sink says keeps rows off the disk
};

}  // namespace haldra::testing
