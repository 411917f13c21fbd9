// A small, well-behaved add-in for the validator's test modules. Each broken
// module takes it and breaks exactly one thing, so the validator's table shows
// one failed check per module. Everything is inline and compiled into the
// module that includes it.
#pragma once

#include "Ks/AddIn.h"
#include "Ks/InterfaceRegister.h"
#include "Ks/UniqueString.h"

// The add-in's interface name; a module may define another before the include.
#ifndef TEST_ADDIN_NAME
#define TEST_ADDIN_NAME "TestAddIn"
#endif

namespace BrokenModules {

class TestAddIn : public Ks::IExtensionUIAddIn {
public:
    // With `wrongOwnObject`, asking for its own identifier answers with an
    // object that is not the add-in.
    explicit TestAddIn(bool wrongOwnObject = false) : m_wrongOwnObject(wrongOwnObject) {}

    void onConnect(void*) override {}
    void onDisconnect(bool) override {}

    static Ks::InterfaceId interfaceId()
    {
        static const Ks::InterfaceId id = Ks::UniqueString::find(TEST_ADDIN_NAME, true);
        return id;
    }

    static void* queryInterfaceOrGetInterfaces(void* object, Ks::InterfaceId id,
                                               Ks::InterfaceIdList* list, bool all)
    {
        if (id != nullptr)
            return id == interfaceId() ? object
                                       : Ks::IExtensionUIAddIn::queryInterfaceOrGetInterfaces(
                                             object, id, nullptr, false);
        if (list != nullptr) {
            if (all) {
                const auto& inherited = Ks::IExtensionUIAddIn::staticInterfaceIds();
                list->insert(list->end(), inherited.begin(), inherited.end());
            } else {
                list->push_back(Ks::IExtensionUIAddIn::interfaceId());
            }
        }
        return nullptr;
    }

    Ks::InterfaceId getInterfaceId() const override { return interfaceId(); }

    void* queryInterface(Ks::InterfaceId id) const override
    {
        static int somethingElse = 0;
        if (id == nullptr)
            return nullptr;
        if (m_wrongOwnObject && id == interfaceId())
            return &somethingElse;
        return queryInterfaceOrGetInterfaces(const_cast<TestAddIn*>(this), id, nullptr, false);
    }

    void* isSameOrDerivedFrom(Ks::InterfaceId id) const override
    {
        if (id == nullptr)
            return nullptr;
        if (id == interfaceId())
            return const_cast<TestAddIn*>(this);
        for (Ks::InterfaceId inherited : Ks::IExtensionUIAddIn::staticInterfaceIds())
            if (inherited == id)
                return const_cast<TestAddIn*>(this);
        return nullptr;
    }

    void getInterfaces(Ks::InterfaceIdList& list, bool all) const override
    {
        queryInterfaceOrGetInterfaces(const_cast<TestAddIn*>(this), nullptr, &list, all);
    }

private:
    bool m_wrongOwnObject;
};

} // namespace BrokenModules

// Exports `GetIAddIn` for a module; the body is the module's own.
#define BROKEN_MODULE_ENTRY                                                                        \
    extern "C" __attribute__((visibility("default"))) Ks::IAddIn* GetIAddIn()
