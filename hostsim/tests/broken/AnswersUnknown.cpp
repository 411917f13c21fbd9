// An add-in whose queryInterface answers for any identifier it does not know,
// the null identifier included, instead of giving null.
#include "TestAddIn.h"

namespace {

class AnswersUnknown : public BrokenModules::TestAddIn {
public:
    void* queryInterface(Ks::InterfaceId id) const override
    {
        void* known = TestAddIn::queryInterface(id);
        return known != nullptr ? known : const_cast<AnswersUnknown*>(this);
    }
};

} // namespace

BROKEN_MODULE_ENTRY
{
    static AnswersUnknown addIn;
    return &addIn;
}
