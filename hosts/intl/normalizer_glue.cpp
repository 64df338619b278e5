// The runtime's registration of the normaliser: the functions normalizer_normalize and
// normalizer_is_normalized, and the Normalizer class with static methods and form constants.
#include "normalizer_glue.h"

#include <cstring>

#include "normalizer_handlers.h"

namespace
{

// Exposes Unicode normalisation to scripts in two forms, as static methods of Normalizer and as
// global functions, with both tables pointing at the same two handlers. One call at module
// start-up registers the class, its constants and the functions.
ZEND_BEGIN_ARG_INFO_EX(arginfo_normalize, 0, 0, 1)
ZEND_ARG_INFO(0, input)
ZEND_ARG_INFO(0, form)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry Normalizer_methods[] = {
    ZEND_FENTRY(normalize, ZEND_FN(normalizer_normalize), arginfo_normalize, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    ZEND_FENTRY(isNormalized, ZEND_FN(normalizer_is_normalized), arginfo_normalize, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    PHP_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry normalizer_functions[] = {
    PHP_FE(normalizer_normalize, arginfo_normalize)
    PHP_FE(normalizer_is_normalized, arginfo_normalize)
    PHP_FE_END
};
// clang-format on

} // namespace

void intl_register_normalizer_class(void)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "Normalizer", Normalizer_methods);
    // No create_object is set, because the methods are static and keep no state in an object.
    zend_class_entry *normalizer_ce = zend_register_internal_class(&ce);
    // Apart from NONE, each form has two names for one value, so NFC and FORM_C are
    // interchangeable.
    static constexpr struct {
        const char *name;
        zend_long value;
    } constants[] = {
        {"NONE", NORMALIZER_NONE},       {"FORM_D", NORMALIZER_FORM_D},   {"NFD", NORMALIZER_FORM_D},
        {"FORM_KD", NORMALIZER_FORM_KD}, {"NFKD", NORMALIZER_FORM_KD},    {"FORM_C", NORMALIZER_FORM_C},
        {"NFC", NORMALIZER_FORM_C},      {"FORM_KC", NORMALIZER_FORM_KC}, {"NFKC", NORMALIZER_FORM_KC},
    };
    for (const auto &c : constants) {
        zend_declare_class_constant_long(normalizer_ce, c.name, strlen(c.name), c.value);
    }
    // The class registration does not cover the procedural names, so they are added here with no
    // class scope.
    zend_register_functions(nullptr, normalizer_functions, nullptr, MODULE_PERSISTENT);
}
