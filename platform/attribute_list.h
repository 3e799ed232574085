// An initialised process-thread attribute list, owned from creation to deletion.
#pragma once

#include <windows.h>

#include <memory>

namespace ostrel {

class AttributeList {
public:
    // Room for count attributes; fails with the Windows error text.
    explicit AttributeList(DWORD count);
    ~AttributeList();
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;

    // The value must outlive the list. Fails with the Windows error text.
    void update(DWORD_PTR attribute, void* value, SIZE_T size);
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::unique_ptr<char[]> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

} // namespace ostrel
