/*
 * Gives the three add-in interfaces their names and their parent chain, from IExtensionUIAddIn
 * through IUIAddIn to IAddIn, where void ends it, and journals the start and end of each
 * IExtensionUIAddIn's life.
 */
#include "Ks/AddIn.h"

#include "HostInterface.h"
#include "Ks/Journal.h"

// The name and protocol parent of each host class defined here.
namespace Ks::detail {

template <>
struct HostInterfaceTraits<Ks::IAddIn> {
    using Parent = void;
    static constexpr std::string_view name = "IAddIn";
};

template <>
struct HostInterfaceTraits<Ks::IUIAddIn> {
    using Parent = Ks::IAddIn;
    static constexpr std::string_view name = "IUIAddIn";
};

template <>
struct HostInterfaceTraits<Ks::IExtensionUIAddIn> {
    using Parent = Ks::IUIAddIn;
    static constexpr std::string_view name = "IExtensionUIAddIn";
};

} // namespace Ks::detail

namespace Ks {

KS_DEFINE_HOST_INTERFACE(IAddIn)
KS_DEFINE_HOST_INTERFACE(IUIAddIn)
KS_DEFINE_HOST_INTERFACE(IExtensionUIAddIn)

IAddIn::~IAddIn() = default;

std::wstring IAddIn::toString() const
{
    const UniqueString* id = getInterfaceId();
    if (id == nullptr)
        return {};
    const std::string& name = id->text();
    // Widens char by char with no decoding, which suits ASCII names: "IAddIn" gives six wide
    // characters. An add-in without an id has already returned an empty string.
    return std::wstring(name.begin(), name.end());
}

IUIAddIn::~IUIAddIn() = default;

IExtensionUIAddIn::IExtensionUIAddIn() { Journal::record("addin-construct", this); }

IExtensionUIAddIn::~IExtensionUIAddIn() { Journal::record("addin-destruct", this); }

} // namespace Ks
