#include "Ks/UniqueString.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace Ks {

struct UniqueStringTable {
    std::mutex mutex;
    // Keys view the interned strings' own text, which never moves or dies.
    std::unordered_map<std::string_view, UniqueString*> strings;

    static UniqueStringTable& instance()
    {
        // Interned strings live for the whole process, past every module's
        // teardown, so the table is never destroyed.
        static UniqueStringTable* const table = new UniqueStringTable;
        return *table;
    }

    const UniqueString* find(const std::string& text, bool create)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto it = strings.find(text); it != strings.end())
            return it->second;
        if (!create)
            return nullptr;
        auto discard = [](UniqueString* s) { delete s; };
        std::unique_ptr<UniqueString, decltype(discard)> fresh(new UniqueString(text), discard);
        strings.emplace(std::string_view(fresh->m_text), fresh.get());
        return fresh.release();
    }
};

const UniqueString* UniqueString::find(const char* text, bool create)
{
    if (text == nullptr)
        throw std::invalid_argument("Ks::UniqueString::find: text is null");
    return UniqueStringTable::instance().find(std::string(text), create);
}

const UniqueString* UniqueString::find(const std::string& text, bool create)
{
    return UniqueStringTable::instance().find(text, create);
}

} // namespace Ks
