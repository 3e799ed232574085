// An initialised process-thread attribute list.
#include "platform/attribute_list.h"

#include "platform/windows_error.h"

#include <stdexcept>

namespace ostrel {

// Asks Windows twice: the first call passes no list and only learns the size needed, the second
// initialises the list inside buffer_. list_ is set once that has succeeded, and update and the
// destructor then work through it.
AttributeList::AttributeList(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    if (size == 0) throw_last_error();
    buffer_ = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.get());
    if (!InitializeProcThreadAttributeList(list, count, 0, &size)) throw_last_error();
    list_ = list;
}

AttributeList::~AttributeList() {
    // The list is deleted before its buffer is freed.
    if (list_) DeleteProcThreadAttributeList(list_);
}

void AttributeList::update(DWORD_PTR attribute, void* value, SIZE_T size) {
    if (!UpdateProcThreadAttribute(list_, 0, attribute, value, size, nullptr, nullptr)) throw_last_error();
}

} // namespace ostrel
