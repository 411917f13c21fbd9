#include "Ks/AddIn.h"

#include "HostInterface.h"
#include "Ks/Journal.h"

namespace Ks {

KS_DEFINE_HOST_INTERFACE(IAddIn, "IAddIn", detail::NoParent)
KS_DEFINE_HOST_INTERFACE(IUIAddIn, "IUIAddIn", IAddIn)
KS_DEFINE_HOST_INTERFACE(IExtensionUIAddIn, "IExtensionUIAddIn", IUIAddIn)

IAddIn::~IAddIn() = default;

std::wstring IAddIn::toString() const
{
    const UniqueString* id = getInterfaceId();
    if (id == nullptr)
        return {};
    const std::string& name = id->text();
    return std::wstring(name.begin(), name.end());
}

IUIAddIn::~IUIAddIn() = default;

IExtensionUIAddIn::IExtensionUIAddIn() { Journal::record("addin-construct", this); }

IExtensionUIAddIn::~IExtensionUIAddIn() { Journal::record("addin-destruct", this); }

} // namespace Ks
