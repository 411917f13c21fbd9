// The add-in object and the module's identifier: what another module or the
// add-in manager sees when it calls the module's two plain entry points.
#include "KaVudadiVIvizavIR/AddIn.h"
#include "Ks/AddIn.h"
#include "Ks/InterfaceRegister.h"
#include "Ks/Journal.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace KaVudadiVIvizavIR {
namespace {

std::vector<std::string> registeredNames()
{
    std::vector<std::string> names;
    for (const Ks::InterfaceRegister::Entry& entry : Ks::InterfaceRegister::entries())
        names.push_back(entry.name);
    return names;
}

TEST(AddIn, ToStringIsWhatTheHostBaseGivesForTheAddInsInterface)
{
    Ks::IAddIn* addIn = GetIAddIn();
    ASSERT_NE(addIn, nullptr);
    EXPECT_EQ(addIn->toString(), L"VudadiVIvizavIRAddIn");
    EXPECT_EQ(addIn->toString(), addIn->Ks::IAddIn::toString());
}

TEST(AddIn, ConnectAndDisconnectChangeNothing)
{
    Ks::IAddIn* addIn = GetIAddIn();
    ASSERT_NE(addIn, nullptr);
    const std::vector<std::string> namesBefore = registeredNames();
    const Ks::InterfaceId idBefore = addIn->getInterfaceId();
    Ks::InterfaceIdList interfacesBefore;
    addIn->getInterfaces(interfacesBefore, true);

    Ks::ScopedJournal journal;
    int host = 0;
    addIn->onConnect(nullptr);
    addIn->onConnect(&host);
    addIn->onDisconnect(false);
    addIn->onDisconnect(true);

    EXPECT_TRUE(Ks::Journal::events().empty());
    EXPECT_EQ(registeredNames(), namesBefore);
    EXPECT_EQ(GetIAddIn(), addIn);
    EXPECT_EQ(addIn->getInterfaceId(), idBefore);
    Ks::InterfaceIdList interfacesAfter;
    addIn->getInterfaces(interfacesAfter, true);
    EXPECT_EQ(interfacesAfter, interfacesBefore);
    EXPECT_EQ(addIn->toString(), L"VudadiVIvizavIRAddIn");
}

TEST(AddIn, GetIAddInReturnsTheSameObjectOnEveryCall)
{
    Ks::IAddIn* first = GetIAddIn();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(GetIAddIn(), first);
    // One chain of single inheritance: the host bases share the add-in's address.
    EXPECT_EQ(static_cast<void*>(dynamic_cast<Ks::IExtensionUIAddIn*>(first)),
              static_cast<void*>(first));
}

TEST(AddInIdentifier, IsAFreshNarrowStringHoldingTheModulesIdentifier)
{
    static_assert(std::is_same_v<decltype(Ka::VudadiVIvizavIRAddInIdentifier()), std::string>,
                  "the identifier is returned by value as a narrow string");
    std::string first = Ka::VudadiVIvizavIRAddInIdentifier();
    EXPECT_EQ(first, "KaVudadiVIvizavIR");
    EXPECT_EQ(first.size(), 17u);

    // The caller owns its copy: changing it cannot reach the next caller.
    first[0] = 'X';
    first += "-changed";
    EXPECT_EQ(Ka::VudadiVIvizavIRAddInIdentifier(), "KaVudadiVIvizavIR");
}

} // namespace
} // namespace KaVudadiVIvizavIR
