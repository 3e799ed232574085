// Builds Kelm forms directly for tests, without going through the parser.
#pragma once

#include "kelm/runtime.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace kelm_test {

// One element of a relation written in a test: a Symbol text, an integer, or a form made already.
struct Item {
    Item(const char* symbol) : text(symbol) {}
    Item(std::string symbol) : text(std::move(symbol)) {}
    Item(int integer) : number(integer), is_number(true) {}
    Item(kelm::Node* made) : form(made), is_form(true) {}

    std::string text;
    long long number = 0;
    kelm::Node* form = nullptr;
    bool is_number = false;
    bool is_form = false;
};

class FormBuilder {
public:
    explicit FormBuilder(kelm::Runtime& runtime) : rt(runtime) {}

    kelm::Node* form(const Item& item) {
        if (item.is_form) return item.form;
        if (item.is_number) return rt.make_integer(item.number);
        return rt.intern(item.text);
    }
    // A relation of the items (always a relation, also for one item).
    kelm::Node* rel(std::initializer_list<Item> items) {
        std::vector<kelm::Node*> elements;
        for (const Item& item : items)
            elements.push_back(form(item));
        return rt.make_relation(elements);
    }
    kelm::Symbol* sym(const std::string& text) { return rt.intern(text); }
    kelm::Node* lit(const std::string& text) { return rt.make_literal(text); }
    kelm::Node* name(kelm::Node* target) { return rt.make_name(target); }
    kelm::Node* unit() { return rt.unit(); }

    kelm::Runtime& rt;
};

// The message of the exception of type E that f throws; fails the test when f throws nothing or something
// else.
template <typename E, typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const E& error) {
        return error.what();
    } catch (...) {
        ADD_FAILURE() << "threw an exception of another type";
        return "<other exception>";
    }
    ADD_FAILURE() << "threw nothing";
    return "<no exception>";
}

} // namespace kelm_test
