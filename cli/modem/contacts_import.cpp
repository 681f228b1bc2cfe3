/*
 * Plans an import into one phone book without writing, and afterwards compares the written slots
 * with a fresh read. ContactsImport_Plan copies the book into a slot map and updates it as each
 * entry is planned, so later entries see earlier ones: a repeated entry counts as present and a
 * slot given out once is no longer free. Entries are matched by name and number only, through
 * Same. ContactsImport_Check takes the plan's writes and the book as read back.
 */
#include "modem/contacts_import.h"

#include <algorithm>
#include <map>

namespace {

std::string Shown(const Contact& c) { return "'" + c.name + "' " + c.number; }

bool Same(const Contact& a, const Contact& b) { return a.name == b.name && a.number == b.number; }

}  // namespace

ImportPlan ContactsImport_Plan(const PhoneBookStorage& book, const std::vector<Contact>& entries, bool replace,
                               bool ucs2, const std::vector<Contact>& elsewhere) {
    ImportPlan plan;
    std::map<unsigned long, Contact> slots;
    for (const auto& c : book.contacts) slots[c.index] = c;
    std::map<unsigned long, bool> planned;
    // Lowest slot within the book's limits that the map does not hold, written slots included; 0
    // means none is free.
    const auto freeSlot = [&]() -> unsigned long {
        for (unsigned long i = book.limits.first; i <= book.limits.last; ++i)
            if (!slots.count(i)) return i;
        return 0;
    };
    for (const auto& entry : entries) {
        const std::string misfit = PhoneBook::Misfit(entry, book.limits, ucs2);
        if (!misfit.empty()) {
            plan.refused.push_back(Shown(entry) + ": " + misfit);
            continue;
        }
        const bool there = std::any_of(slots.begin(), slots.end(), [&](const auto& s) { return Same(s.second, entry); });
        if (there) {
            plan.present.push_back(Shown(entry));
            continue;
        }
        const auto held = std::find_if(elsewhere.begin(), elsewhere.end(), [&](const Contact& c) { return Same(c, entry); });
        if (held != elsewhere.end()) {
            plan.present.push_back(Shown(entry) + " (in " + held->storage + ")");
            continue;
        }
        const bool named = entry.storage == book.name && entry.index >= book.limits.first &&
                           entry.index <= book.limits.last && entry.index != 0;
        const bool namedFree = named && !slots.count(entry.index);
        // A slot written by this import is never written twice.
        const bool namedReplaceable = named && replace && slots.count(entry.index) && !planned[entry.index];
        unsigned long slot = namedFree || namedReplaceable ? entry.index : freeSlot();
        if (slot == 0) {
            plan.refused.push_back(Shown(entry) + ": the " + book.name + " phone book has no free slot");
            continue;
        }
        // Records the contact the write goes over, for the plan's replaced list.
        if (slots.count(slot)) plan.replaced.push_back(slots[slot]);
        Contact write = entry;
        write.storage = book.name;
        write.index = slot;
        slots[slot] = write;
        planned[slot] = true;
        plan.writes.push_back(write);
    }
    return plan;
}

std::vector<std::string> ContactsImport_Check(const std::vector<Contact>& writes, const PhoneBookStorage& readBack) {
    std::vector<std::string> wrong;
    for (const auto& w : writes) {
        // Matched by slot only; the storage is not compared, and name and number are compared
        // next.
        const auto found = std::find_if(readBack.contacts.begin(), readBack.contacts.end(),
                                        [&w](const Contact& c) { return c.index == w.index; });
        if (found == readBack.contacts.end()) wrong.push_back(Shown(w) + " in slot " + std::to_string(w.index) + ": the slot is empty");
        else if (!Same(*found, w))
            wrong.push_back(Shown(w) + " in slot " + std::to_string(w.index) + ": it reads back as " + Shown(*found));
    }
    return wrong;
}
