// An add-in whose getInterfaces list grows on every call (each identifier it
// adds is its own, so each still answers): the answers change between calls.
#include "TestAddIn.h"

namespace {

class UnstableAnswers : public BrokenModules::TestAddIn {
public:
    void getInterfaces(Ks::InterfaceIdList& list, bool all) const override
    {
        TestAddIn::getInterfaces(list, all);
        for (int i = 0; i < m_calls; ++i)
            list.push_back(interfaceId());
        ++m_calls;
    }

private:
    mutable int m_calls = 0;
};

} // namespace

BROKEN_MODULE_ENTRY
{
    static UnstableAnswers addIn;
    return &addIn;
}
