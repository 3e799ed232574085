// The form store: kind registry growth, interning, constructors, kind predicates and checked accessors.
#include "kelm/kind_registry.h"
#include "kelm/runtime.h"
#include "kelm/symbol_table.h"

#include "tests/kelm/evaluation.h"
#include "tests/kelm/failing_allocation.h"
#include "tests/kelm/form_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using kelm::HostKind;
using kelm::Node;
using kelm_test::error_of;
using kelm_test::FormBuilder;

// The table holds entries up to three quarters of its capacity: 256 * 3 / 4 is 192, so the 193rd
// distinct pointer is the first that must double it. A fresh registry has no slots at all and gets
// its 256 with the first insert.
TEST(KelmKindRegistry, GrowsBeforeThe193rdEntryAndKeepsEveryKind) {
    kelm::KindRegistry registry;
    EXPECT_EQ(registry.capacity(), 0u);
    std::vector<long long> storage(400);
    // Cycles through the values 0 to 8, the range that PredicatesByKind also walks, so an entry
    // that picks up a neighbour's kind while the table is rebuilt shows up.
    auto kind_for = [](std::size_t i) { return static_cast<HostKind>(i % 9); };
    for (std::size_t i = 0; i < 192; ++i)
        registry.insert(&storage[i], kind_for(i));
    EXPECT_EQ(registry.size(), 192u);
    EXPECT_EQ(registry.capacity(), 256u);

    // Registering a pointer again changes its kind only: no growth, no new entry.
    registry.insert(&storage[0], HostKind::Anonymous);
    EXPECT_EQ(registry.size(), 192u);
    EXPECT_EQ(registry.capacity(), 256u);
    // Puts the first kind back, because the loop at the end expects kind_for(i) for index 0 too.
    registry.insert(&storage[0], kind_for(0));

    registry.insert(&storage[192], kind_for(192));
    EXPECT_EQ(registry.size(), 193u);
    EXPECT_EQ(registry.capacity(), 512u);
    for (std::size_t i = 193; i < storage.size(); ++i)
        registry.insert(&storage[i], kind_for(i));
    EXPECT_EQ(registry.capacity(), 1024u); // 385 entries exceed 512 * 3 / 4
    for (std::size_t i = 0; i < storage.size(); ++i) {
        HostKind kind;
        ASSERT_TRUE(registry.find(&storage[i], kind)) << i;
        EXPECT_EQ(kind, kind_for(i)) << i;
    }
    HostKind kind;
    EXPECT_FALSE(registry.find(nullptr, kind));
    // One byte into a registered object is not that object: a lookup must match the exact address.
    EXPECT_FALSE(registry.find(reinterpret_cast<const char*>(&storage[0]) + 1, kind));
}

// The same threshold seen through a Runtime. The loop tops up whatever forms the Runtime
// registered for itself, so the test does not depend on how many there are.
TEST(KelmKindRegistry, RuntimeTableGrowsAtThe193rdForm) {
    kelm::Runtime rt;
    std::vector<Node*> made;
    while (rt.registered_forms() < 192)
        made.push_back(rt.make_literal("x"));
    EXPECT_EQ(rt.registry_capacity(), 256u);
    // Unit exists already, so this call adds exactly one form, the 193rd, and that one causes the
    // growth.
    Node* last = rt.make_name(rt.unit());
    EXPECT_EQ(rt.registered_forms(), 193u);
    EXPECT_EQ(rt.registry_capacity(), 512u);
    for (Node* form : made)
        EXPECT_EQ(rt.kind_of(form), HostKind::Literal);
    EXPECT_EQ(rt.kind_of(last), HostKind::Name);
    EXPECT_EQ(rt.kind_of(rt.unit()), HostKind::Unit);
    EXPECT_EQ(rt.kind_of(rt.intern("truth")), HostKind::Symbol);
}

// A table that grows leaves its old array to the Runtime, which makes later forms in it. Forms made across many
// growths, of the kinds that can live there and of those that cannot, must all keep what they hold.
TEST(KelmKindRegistry, FormsMadeInOutgrownTablesKeepWhatTheyHold) {
    kelm::Runtime rt;
    struct Made {
        Node* relation;
        Node* name;
        Node* number;
        Node* literal;
    };
    std::vector<Made> made;
    Node* previous = rt.unit();
    // Each relation holds the one before it, so all 40000 form one chain back to Unit. Storage
    // handed out twice, or freed too early, would break a link or a value somewhere along it.
    for (int i = 0; i < 40000; ++i) {
        Node* number = rt.make_integer(1000000 + i);
        Node* relation = rt.make_relation({number, previous});
        made.push_back({relation, rt.make_name(relation), number, rt.make_literal(std::to_string(i))});
        previous = relation;
    }
    // Four distinct forms per round make at least 160000, while a table of 131072 slots is full at
    // 98304. The bound is therefore met with room to spare, and many outgrown arrays have been
    // left behind on the way.
    EXPECT_GE(rt.registry_capacity(), 131072u);
    // Checking starts only after the last growth, so the earliest forms have lived through every
    // one of them.
    for (int i = 0; i < static_cast<int>(made.size()); ++i) {
        const Made& m = made[i];
        ASSERT_EQ(rt.kind_of(m.relation), HostKind::Relation) << i;
        ASSERT_EQ(rt.kind_of(m.name), HostKind::Name) << i;
        ASSERT_EQ(rt.kind_of(m.number), HostKind::Integer) << i;
        ASSERT_EQ(rt.kind_of(m.literal), HostKind::Literal) << i;
        std::vector<Node*> elements = rt.elements(m.relation);
        ASSERT_EQ(elements.size(), 2u) << i;
        ASSERT_EQ(elements[0], m.number) << i;
        // Compares pointers, not display texts: the link must lead to the very relation made one
        // round earlier, and in round 0 to Unit.
        ASSERT_EQ(elements[1], i == 0 ? rt.unit() : made[i - 1].relation) << i;
        ASSERT_EQ(rt.as_name(m.name), m.relation) << i;
        ASSERT_EQ(rt.as_number(m.number).integer(), 1000000 + i) << i;
        ASSERT_EQ(rt.as_number(m.number).text(), std::to_string(1000000 + i)) << i;
        ASSERT_EQ(rt.as_literal(m.literal), std::to_string(i)) << i;
    }
}

// Each allocation that growing the tables makes is refused in turn: the tables must stay whole, whether the
// pointers came one by one or as new objects that wait before they take their slots.
TEST(KelmKindRegistry, FailedGrowthLeavesTheTableWhole) {
    // 192 objects fill a 256-slot table to its limit; the last one is kept for the insert that has
    // to grow it.
    std::vector<long long> storage(193);
    for (bool fresh : {false, true}) {
        SCOPED_TRACE(fresh ? "new objects" : "one by one");
        auto insert = [&](kelm::KindRegistry& registry, const void* pointer, HostKind kind) {
            if (fresh)
                registry.insert_fresh(pointer, kind);
            else
                registry.insert(pointer, kind);
        };
        // Countdown 0 refuses the first allocation of the growing insert, 1 the second, and so on.
        // The loop ends at the first countdown that the insert outlives, so it covers each
        // allocation without knowing their number beforehand.
        for (long countdown = 0;; ++countdown) {
            kelm::KindRegistry registry;
            // Filled before the failure is armed, so that only the allocations of the 193rd insert
            // are counted.
            for (std::size_t i = 0; i < 192; ++i)
                insert(registry, &storage[i], static_cast<HostKind>(i % 9));
            bool failed = false;
            {
                // The inner block ends the failure before the checks below, whose own allocations
                // must not be refused.
                kelm_test::FailingAllocation failing(countdown);
                try {
                    insert(registry, &storage[192], HostKind::Name);
                } catch (const std::bad_alloc&) {
                    failed = true;
                }
                // A refused allocation must reach the caller as bad_alloc. Were it swallowed,
                // fired() would be true while failed stayed false.
                EXPECT_EQ(failed, failing.fired());
            }
            HostKind kind;
            for (std::size_t i = 0; i < 192; ++i) {
                ASSERT_TRUE(registry.find(&storage[i], kind)) << countdown << " " << i;
                EXPECT_EQ(kind, static_cast<HostKind>(i % 9));
            }
            if (!failed) {
                EXPECT_EQ(registry.size(), 193u);
                EXPECT_EQ(registry.capacity(), 512u);
                EXPECT_TRUE(registry.find(&storage[192], kind));
                // With two arrays, countdowns 0 and 1 are both refused and 2 is the first that can
                // pass. A smaller value here would mean that one of the arrays went untested.
                EXPECT_GE(countdown, 2) << "growth makes two arrays";
                break;
            }
            // After a refusal nothing of the insert may remain: neither the count, nor the
            // capacity, nor the pointer itself.
            EXPECT_EQ(registry.size(), 192u);
            EXPECT_EQ(registry.capacity(), 256u);
            EXPECT_FALSE(registry.find(&storage[192], kind));
            insert(registry, &storage[192], HostKind::Name); // memory is back: growth now succeeds
            EXPECT_TRUE(registry.find(&storage[192], kind));
        }
    }
}

// New pointers wait a little before they take their slots: every lookup, count and growth must answer as if
// each had been placed at once, whatever mix of new and repeated registrations comes.
TEST(KelmKindRegistry, NewPointersAnswerAtOnceAndGrowOnTime) {
    std::vector<long long> storage(400);
    // 5 and 9 share no factor, so the kinds run 0, 5, 1, 6, 2 and on through all nine. Neighbours
    // differ, and a waiting entry mixed up with the next one is noticed.
    auto kind_for = [](std::size_t i) { return static_cast<HostKind>((i * 5) % 9); };
    kelm::KindRegistry registry;
    HostKind kind;
    for (std::size_t i = 0; i < storage.size(); ++i) {
        registry.insert_fresh(&storage[i], kind_for(i));
        ASSERT_EQ(registry.size(), i + 1);
        // Index 192 is the 193rd entry and index 384 the 385th, the first ones past three quarters
        // of 256 and of 512. Entries that still wait have to count towards these limits, or growth
        // would come late.
        EXPECT_EQ(registry.capacity(), i < 192 ? 256u : i < 384 ? 512u : 1024u) << i;
        // The newest, the ones still waiting and the long placed all answer, and their neighbours do not.
        for (std::size_t back : {0u, 1u, 2u, 3u, 4u, 5u, 150u}) {
            // The indexes are unsigned, so i - back would wrap round to a huge number.
            if (back > i) continue;
            ASSERT_TRUE(registry.find(&storage[i - back], kind)) << i << " " << back;
            EXPECT_EQ(kind, kind_for(i - back));
            // The middle of the same eight-byte object. The hash written out in the crowded-run
            // test drops the low three address bits, so this address would share the object's home
            // slot, and only a comparison of the full pointer tells them apart.
            EXPECT_FALSE(registry.find(reinterpret_cast<const char*>(&storage[i - back]) + 4, kind));
        }
        EXPECT_FALSE(registry.find(nullptr, kind));
        // First true at i = 3, so i - 1 is a valid index; the pointer it names was registered one
        // round ago.
        if (i % 7 == 3) {
            // Registering a waiting pointer again changes its kind only.
            registry.insert(&storage[i - 1], HostKind::Anonymous);
            EXPECT_EQ(registry.size(), i + 1);
            ASSERT_TRUE(registry.find(&storage[i - 1], kind));
            EXPECT_EQ(kind, HostKind::Anonymous);
            // Restores the kind that the later look-backs and the final loop expect.
            registry.insert(&storage[i - 1], kind_for(i - 1));
        }
    }
    for (std::size_t i = 0; i < storage.size(); ++i) {
        ASSERT_TRUE(registry.find(&storage[i], kind)) << i;
        EXPECT_EQ(kind, kind_for(i)) << i;
    }
}

// Lookups move the pointers they find to earlier slots of their run. A crowded run, asked about in
// every order, with re-registrations and growth in between, must keep every kind and refuse what it never held.
TEST(KelmKindRegistry, LookupsInACrowdedRunKeepEveryPointerReachable) {
    // The slot a pointer's hash gives in a 256-slot table.
    auto home = [](const void* pointer) {
        // This must agree with the hash the registry uses. If the two differ, the chosen pointers
        // spread over the table and the test still passes, but without a crowded run. The shift
        // drops the alignment bits, and the fold brings the high half down to the bits that & 255
        // keeps.
        std::uint64_t h = (reinterpret_cast<std::uintptr_t>(pointer) >> 3) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
        return static_cast<std::size_t>(h & 255);
    };
    // 20000 addresses over 256 slots give about 78 for each slot, plenty for the two groups of
    // twelve and the eight left unregistered.
    std::vector<long long> storage(20000);
    // Twelve pointers whose home slot is one slot, and twelve whose home slot is the next: one long run.
    std::vector<const void*> crowded;
    std::vector<const void*> absent; // same home slots, never registered
    std::size_t counts[2] = {};
    // Object 0 only chooses the slot. The search starts at 1, so it is in neither list, and the
    // filler loop below skips it too because its home is the target.
    const std::size_t target = home(&storage[0]);
    for (std::size_t i = 1; i < storage.size(); ++i) {
        std::size_t at = home(&storage[i]);
        // The mask wraps the neighbour: for target 255 the next slot is 0.
        std::size_t which = at == target ? 0 : at == ((target + 1) & 255) ? 1 : 2;
        if (which == 2) continue;
        if (counts[which] < 12) {
            crowded.push_back(&storage[i]);
            ++counts[which];
        } else if (absent.size() < 8) {
            absent.push_back(&storage[i]);
        }
    }
    // Which objects share a slot depends on where the storage landed, so the test makes sure of
    // its own setup before it relies on it.
    ASSERT_EQ(crowded.size(), 24u);
    ASSERT_EQ(absent.size(), 8u);

    kelm::KindRegistry registry;
    // The expected kinds, kept in step with every registration below; check_all compares the
    // registry with them.
    std::vector<HostKind> kinds(crowded.size());
    for (std::size_t i = 0; i < crowded.size(); ++i) {
        kinds[i] = static_cast<HostKind>(i % 9);
        registry.insert(crowded[i], kinds[i]);
    }
    // A failed ASSERT inside a lambda leaves the lambda only, so the test carries on after
    // check_all returns.
    auto check_all = [&](const char* when) {
        HostKind kind;
        for (std::size_t i = 0; i < crowded.size(); ++i) {
            ASSERT_TRUE(registry.find(crowded[i], kind)) << when << " " << i;
            EXPECT_EQ(kind, kinds[i]) << when << " " << i;
        }
        for (const void* pointer : absent)
            EXPECT_FALSE(registry.find(pointer, kind)) << when;
    };
    for (std::size_t round = 0; round < 48; ++round) {
        // Ask in a different order each round: each answer may move the asked pointer to the run's start.
        HostKind kind;
        for (std::size_t n = 0; n < crowded.size(); ++n) {
            // 7 and 24 share no factor, so each round asks for every crowded pointer once, and
            // round * 5 shifts the start. Round 1 asks for 5, 12, 19, 2 and so on.
            std::size_t i = (n * 7 + round * 5) % crowded.size();
            ASSERT_TRUE(registry.find(crowded[i], kind)) << round << " " << i;
            EXPECT_EQ(kind, kinds[i]) << round << " " << i;
            // Asked between the successful lookups, so that a pointer which was never registered
            // is looked for while the run is being rearranged.
            EXPECT_FALSE(registry.find(absent[(n + round) % absent.size()], kind));
        }
        // Registering a moved pointer again changes its kind in place: no second entry.
        std::size_t again = (round * 11) % crowded.size();
        // Moves on to the next kind, from 8 back to 0, so the new value differs from the old one
        // and a lost update is seen. 11 and 24 share no factor, so the 48 rounds change each
        // pointer's kind twice.
        kinds[again] = static_cast<HostKind>((static_cast<int>(kinds[again]) + 1) % 9);
        registry.insert(crowded[again], kinds[again]);
        EXPECT_EQ(registry.size(), crowded.size());
        check_all("after a registration");
    }
    // 24 entries are far below 192: a larger table here would mean that repeated registrations had
    // been counted as new.
    EXPECT_EQ(registry.capacity(), 256u);
    // Growth re-inserts from the rearranged table.
    std::size_t filler = 0;
    // Stops right after the insert that grows the table, the 193rd entry, which takes 169 fillers
    // on top of the 24.
    for (std::size_t i = 0; registry.capacity() == 256u; ++i) {
        // Leaves out everything that belongs to the two crowded slots. The crowded pointers are
        // registered already and would spoil the count, and the absent ones must stay unregistered
        // for check_all.
        if (home(&storage[i]) == target || home(&storage[i]) == ((target + 1) & 255)) continue;
        registry.insert_fresh(&storage[i], HostKind::Literal);
        ++filler;
    }
    EXPECT_EQ(registry.size(), crowded.size() + filler);
    check_all("after growth");
}

TEST(KelmInterning, FailedGrowthLeavesTheTableWhole) {
    for (long countdown = 0;; ++countdown) {
        kelm::SymbolTable table;
        // The table keeps pointers to these Symbols and finds them by their text, so the vector
        // gets its full size at once and must not move its elements.
        std::vector<kelm::Symbol> symbols(129);
        for (std::size_t i = 0; i < symbols.size(); ++i)
            symbols[i].text = "s" + std::to_string(i);
        // The caller supplies the hash for both insert and find, and the two must come from the
        // same text.
        auto hash_of = [&](std::size_t i) { return kelm::SymbolTable::hash(symbols[i].text); };
        for (std::size_t i = 0; i < 128; ++i)
            table.insert(&symbols[i], hash_of(i));
        bool failed = false;
        {
            kelm_test::FailingAllocation failing(countdown);
            try {
                table.insert(&symbols[128], hash_of(128));
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
        // Runs after a refused insert and after a successful one alike: the 128 older Symbols must
        // be found either way.
        for (std::size_t i = 0; i < 128; ++i)
            ASSERT_EQ(table.find(symbols[i].text, hash_of(i)), &symbols[i]) << countdown << " " << i;
        if (!failed) {
            EXPECT_EQ(table.find("s128", hash_of(128)), &symbols[128]);
            break;
        }
        // The refused Symbol is neither counted nor found, so a caller can tell that the insert
        // did not happen.
        EXPECT_EQ(table.size(), 128u);
        EXPECT_EQ(table.find("s128", hash_of(128)), nullptr);
    }
}

// A statement whose allocations fail at any point fails with bad_alloc; the Runtime then goes on.
TEST(KelmRuntime, StatementThatRunsOutOfMemoryFailsAndTheRuntimeGoesOn) {
    // Builds a list of 300 different words, so that one statement makes hundreds of new Symbols
    // and forms and can be cut short at many different points.
    std::string source = "[";
    for (int i = 0; i < 300; ++i)
        source += " w" + std::to_string(i);
    source += " ]";
    // The first two use w299, a Symbol that the interrupted statement may or may not have
    // interned; the third repeats the interrupted statement in full.
    const std::vector<std::string> afterwards = {"w299 := 6 * 7", "w299 + 1", source};
    std::vector<std::string> expected;
    {
        // The expected texts come from a Runtime that met no failure and ran the same statements
        // in the same order, since the list is evaluated after w299 has been bound.
        kelm::Runtime fresh;
        for (const std::string& statement : afterwards)
            expected.push_back(kelm_test::outcome(fresh, statement));
    }
    for (long countdown = 0;; ++countdown) {
        kelm::Runtime rt;
        // Interned before the failure; the same pointer must come back afterwards, which shows
        // that the Symbol table kept its older entries.
        kelm::Symbol* before = rt.intern("before");
        std::string outcome;
        bool fired;
        {
            kelm_test::FailingAllocation failing(countdown);
            outcome = kelm_test::outcome(rt, source);
            fired = failing.fired();
        }
        if (fired) {
            // The text after the prefix is what libstdc++ and libc++ give for bad_alloc. Building
            // it allocates again, which works because only the one chosen allocation is refused.
            EXPECT_EQ(outcome, "error: std::bad_alloc") << countdown;
        }
        EXPECT_EQ(rt.intern("before"), before);
        for (std::size_t i = 0; i < afterwards.size(); ++i)
            EXPECT_EQ(kelm_test::outcome(rt, afterwards[i]), expected[i])
                << countdown << " " << afterwards[i];
        // Checked last, so the run in which nothing was refused also goes through the statements
        // above.
        if (!fired) break;
    }
}

TEST(KelmInterning, EqualTextsGiveOneSymbolAcrossTableGrowth) {
    kelm::Runtime rt;
    EXPECT_EQ(rt.intern("x"), rt.intern(std::string("x")));
    EXPECT_NE(rt.intern("x"), rt.intern("X"));
    EXPECT_EQ(rt.intern(""), rt.intern(""));
    EXPECT_EQ(rt.as_symbol(rt.intern("")), "");
    // The explicit length 3 keeps the zero byte and the b after it. Interning has to go by length,
    // or this text would be the same Symbol as "a".
    EXPECT_EQ(rt.intern_text(std::string("a\0b", 3)), rt.intern(std::string_view("a\0b", 3)));
    EXPECT_NE(rt.intern(std::string_view("a\0b", 3)), rt.intern("a"));

    std::vector<kelm::Symbol*> first;
    // The suffix grows from 0 to 39 letters, so the texts run from 6 to 49 characters and cover
    // both short and long strings.
    for (int i = 0; i < 20000; ++i)
        first.push_back(rt.intern("name-" + std::to_string(i) + std::string(i % 40, 'q')));
    for (int i = 0; i < 20000; ++i) {
        std::string text = "name-" + std::to_string(i) + std::string(i % 40, 'q');
        ASSERT_EQ(rt.intern(text), first[i]) << text;
        ASSERT_EQ(rt.as_symbol(first[i]), text);
    }
}

TEST(KelmForms, ShapesOfTheConstructors) {
    kelm::Runtime rt;
    FormBuilder b(rt);
    Node* x = b.sym("x");

    EXPECT_TRUE(rt.is_unit(rt.unit()));
    EXPECT_FALSE(rt.is_relation(rt.unit()));
    // An empty relation is Unit from either constructor. They differ for one element:
    // relation_from gives the element itself, while make_relation wraps it in a real relation.
    EXPECT_EQ(rt.make_relation({}), rt.unit());
    EXPECT_EQ(rt.relation_from({}), rt.unit());
    EXPECT_EQ(rt.relation_from({x}), x);

    Node* one = rt.make_relation({x});
    EXPECT_TRUE(rt.is_relation(one));
    EXPECT_EQ(rt.elements(one), std::vector<Node*>{x});
    Node* two = rt.relation_from({x, b.lit("a")});
    ASSERT_TRUE(rt.is_relation(two));
    EXPECT_EQ(rt.elements(two).size(), 2u);
    EXPECT_TRUE(rt.is_relation(rt.as_relation(two)->next)); // every tail is a relation
    EXPECT_TRUE(rt.relation_elements(nullptr).empty());

    Node* a1 = rt.make_anonymous();
    Node* a2 = rt.make_anonymous();
    EXPECT_NE(a1, a2);
    EXPECT_TRUE(rt.is_anonymous(a1));
    EXPECT_FALSE(rt.is_relation(a1));
    // An Anonymous can stand as a binder but has no identity Symbol, so the two lookups disagree
    // on it on purpose.
    EXPECT_EQ(rt.binder_symbol(a1), a1);
    EXPECT_EQ(rt.identity_symbol(a1), nullptr);

    Node* l1 = rt.make_literal("same");
    // Literals and booleans are made anew on each call and must not be compared by pointer,
    // whereas the Symbol inside a boolean is interned and can be.
    EXPECT_NE(l1, rt.make_literal("same"));
    Node* t1 = rt.make_boolean(true);
    EXPECT_NE(t1, rt.make_boolean(true));
    EXPECT_EQ(rt.as_name(t1), b.sym("true"));
    EXPECT_EQ(rt.as_name(rt.make_boolean(false)), b.sym("false"));

    // Identities: a Symbol, a Name of a Symbol, a Cell.
    EXPECT_EQ(rt.identity_symbol(x), x);
    EXPECT_EQ(rt.identity_symbol(b.name(x)), x);
    EXPECT_EQ(rt.identity_symbol(rt.cell(b.sym("x"))), x);
    EXPECT_EQ(rt.identity_symbol(b.name(l1)), nullptr);
    EXPECT_EQ(rt.identity_symbol(nullptr), nullptr);

    Node* body = b.rel({"a", "b"});
    // A pipeline is exactly two elements, {} and a body that is a relation or Unit. A third
    // element or a plain Symbol as body gives null.
    EXPECT_EQ(rt.pipeline_body(b.rel({"{}", body})), body);
    EXPECT_EQ(rt.pipeline_body(b.rel({"{}", b.unit()})), b.unit());
    EXPECT_EQ(rt.pipeline_body(b.rel({"{}", body, "c"})), nullptr);
    EXPECT_EQ(rt.pipeline_body(b.rel({"{}", "c"})), nullptr);
    EXPECT_EQ(rt.reified_relation(b.name(body)), body);
    EXPECT_EQ(rt.reified_relation(b.name(b.unit())), nullptr);

    EXPECT_TRUE(rt.is_line_block(b.rel({"(;)", "a"})));
    EXPECT_TRUE(rt.is_list(b.rel({"[]"})));
    // Only the head decides: [] further along does not make a relation a list.
    EXPECT_FALSE(rt.is_list(b.rel({"a", "[]"})));
    EXPECT_TRUE(rt.symbol_is(x, "x"));
    EXPECT_FALSE(rt.symbol_is(b.lit("x"), "x"));
}

TEST(KelmForms, PredicatesByKind) {
    kelm::Runtime rt;
    FormBuilder b(rt);
    kelm::Runtime other;
    struct Case {
        const char* what;
        Node* form;
        bool value, number;
        // False for null and for a form of another Runtime, which must match no kind at all.
        bool owned = true;
    };
    std::vector<Case> cases = {
        {"relation", b.rel({"a", "b"}), false, false},
        {"unit", rt.unit(), true, false},
        {"symbol", b.sym("a"), false, false},
        {"name", b.name(b.sym("a")), true, false},
        {"literal", b.lit("a"), true, false},
        {"cell", rt.cell(b.sym("a")), true, false},
        {"anonymous", rt.make_anonymous(), false, false},
        {"integer", rt.make_number("3"), true, true},
        {"real", rt.make_number("3.5"), true, true},
        {"null", nullptr, false, false, false},
        {"foreign form", other.intern("a"), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rt.is_value(c.form), c.value);
        EXPECT_EQ(rt.is_number(c.form), c.number);
        // Adds up the yes answers over all nine kinds: an owned form has exactly one, and the
        // others get 0 without an exception, unlike kind_of, which throws for them.
        int kinds = 0;
        for (int k = 0; k <= 8; ++k)
            kinds += rt.is_kind(c.form, static_cast<HostKind>(k));
        EXPECT_EQ(kinds, c.owned ? 1 : 0);
    }
}

TEST(KelmForms, AccessorErrors) {
    kelm::Runtime rt;
    kelm::Runtime other;
    FormBuilder b(rt);
    Node* literal = b.lit("some text");
    const std::string& text = rt.as_literal(literal);
    // An address inside a form's text was never registered as a form, so kind_of must refuse it
    // just like a foreign pointer.
    Node* inside_text = reinterpret_cast<Node*>(const_cast<char*>(text.data()));
    Node* symbol = b.sym("s");
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    // kind_of tells null from a pointer that is not owned. The typed accessors do not: null, a
    // wrong kind and a foreign form all give the same message.
    std::vector<Case> cases = {
        {"kind_of null", [&] { rt.kind_of(nullptr); }, "null is not a Kelm form"},
        {"kind_of into a text", [&] { rt.kind_of(inside_text); },
         "pointer is not owned by this Kelm runtime"},
        {"kind_of foreign", [&] { rt.kind_of(other.unit()); }, "pointer is not owned by this Kelm runtime"},
        {"as_relation unit", [&] { rt.as_relation(rt.unit()); }, "not a relation Node"},
        {"as_relation null", [&] { rt.as_relation(nullptr); }, "not a relation Node"},
        {"as_relation anonymous", [&] { rt.as_relation(rt.make_anonymous()); }, "not a relation Node"},
        {"as_symbol literal", [&] { rt.as_symbol(literal); }, "not a Symbol"},
        {"as_symbol foreign", [&] { rt.as_symbol(other.intern("s")); }, "not a Symbol"},
        {"as_name symbol", [&] { rt.as_name(symbol); }, "not a Name"},
        {"as_literal null", [&] { rt.as_literal(nullptr); }, "not a Literal"},
        {"as_cell symbol", [&] { rt.as_cell(symbol); }, "not a Cell"},
        {"as_number literal", [&] { rt.as_number(b.lit("1")); }, "not a numeric literal"},
        {"number_value symbol", [&] { rt.number_value(symbol); }, "not a numeric literal"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of<std::invalid_argument>(c.call), c.message) << c.what;
    }
}

TEST(KelmForms, ProductElements) {
    kelm::Runtime rt;
    FormBuilder b(rt);
    Node* x = b.sym("x");
    Node* e1 = rt.make_integer(1);
    Node* e2 = b.lit("two");
    Node* ab = b.rel({"a", "b"});
    struct Case {
        const char* what;
        Node* form;
        bool unwrap_any;
        std::vector<Node*> expected;
    };
    std::vector<Case> cases = {
        {"empty list", rt.make_list({}), false, {}},
        {"one-element list", rt.make_list({e1}), false, {e1}},
        {"list", rt.make_list({e1, e2, x}), false, {e1, e2, x}},
        {"one relation element reads as its elements", rt.make_list({ab}), false, rt.elements(ab)},
        {"Name of a relation", b.name(ab), false, rt.elements(ab)},
        {"Name of Unit", b.name(b.unit()), false, {}},
        {"Unit", b.unit(), false, {}},
        {"relation", ab, false, rt.elements(ab)},
        {"scalar", e1, false, {e1}},
        {"Name of a Symbol kept", b.name(x), false, {}},
        {"Name of a Symbol unwrapped", b.name(x), true, {x}},
    };
    // This row expects the very Name it passes in, and each make_name is written as a fresh call,
    // so the pointer is filled in afterwards. The index 9 counts rows and must follow when a row
    // is put in above it.
    cases[9].expected = {cases[9].form};
    for (const Case& c : cases)
        EXPECT_EQ(rt.product_elements(c.form, c.unwrap_any), c.expected) << c.what;

    // The host's hook answers first; declining leaves the Runtime's own reading.
    static Node* hooked;
    // A static local can be used in the hook without a capture; the Symbol x travels separately,
    // as the context.
    hooked = e2;
    rt.set_product_hook(
        [](kelm::Runtime&, Node* form, std::vector<Node*>& out, void* context) {
            out.push_back(hooked); // a partial answer that must not leak when declining
            if (form != static_cast<Node*>(context)) return false;
            return true;
        },
        x);
    EXPECT_EQ(rt.product_elements(x, false), std::vector<Node*>{e2});
    // The hook pushes e2 and then declines, so a result that still held e2 would mean the partial
    // answer had leaked.
    EXPECT_EQ(rt.product_elements(ab, false), rt.elements(ab));
}
