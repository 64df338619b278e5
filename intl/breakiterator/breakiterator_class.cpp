// Registration and object handling of IntlBreakIterator, IntlRuleBasedBreakIterator and
// IntlCodePointBreakIterator: creation, release, clone, comparison, debug view, constants and the
// method tables (the method handlers are the runtime's).
#include "breakiterator_class.h"

#include <unicode/rbbi.h>

#include <cstring>
#include <typeinfo>

#include "breakiterator_iterators.h"
#include "breakiterator_methods.h"
#include "codepoint_iterator.h"

// Ties each script object to one native ICU iterator that it owns. The engine makes an empty
// record through BreakIterator_object_create; a native iterator is stored later by
// breakiterator_object_construct, so the handlers below must cope with a record that has none.
// Clone, comparison, debug view and release work on that record through one handler table shared
// by the three classes. The registration routine fills the class entries and that table, and has
// to run before any object is created.
zend_class_entry *BreakIterator_ce_ptr = nullptr;
zend_class_entry *RuleBasedBreakIterator_ce_ptr = nullptr;
zend_class_entry *CodePointBreakIterator_ce_ptr = nullptr;
zend_object_handlers BreakIterator_handlers;

void breakiterator_object_construct(zval *object, icu::BreakIterator *biter)
{
    BreakIterator_object *bio = Z_INTL_BREAKITERATOR_P(object);
    intl_error_reset(&bio->err);
    bio->biter = biter;
}

void breakiterator_object_create(zval *object, icu::BreakIterator *biter, int brand_new)
{
    UClassID classId = biter->getDynamicClassID();
    zend_class_entry *ce;
    if (classId == icu::RuleBasedBreakIterator::getStaticClassID()) {
        ce = RuleBasedBreakIterator_ce_ptr;
    } else if (classId == PHP::CodePointBreakIterator::getStaticClassID()) {
        ce = CodePointBreakIterator_ce_ptr;
    } else {
        ce = BreakIterator_ce_ptr;
    }
    if (brand_new) {
        object_init_ex(object, ce);
    }
    breakiterator_object_construct(object, biter);
}

zend_object *BreakIterator_object_create(zend_class_entry *ce)
{
    auto *intern = static_cast<BreakIterator_object *>(
        ecalloc(1, sizeof(BreakIterator_object) + zend_object_properties_size(ce)));
    zend_object_std_init(&intern->zo, ce);
    object_properties_init(&intern->zo, ce);
    intl_error_init(&intern->err);
    intern->biter = nullptr;
    ZVAL_UNDEF(&intern->text);
    intern->compiled_rules = nullptr;
    intern->zo.handlers = &BreakIterator_handlers;
    return &intern->zo;
}

namespace
{

void BreakIterator_objects_free(zend_object *object)
{
    BreakIterator_object *bio = php_intl_breakiterator_fetch_object(object);
    zval_ptr_dtor(&bio->text);
    ZVAL_UNDEF(&bio->text);
    if (bio->biter) {
        delete bio->biter;
        bio->biter = nullptr;
    }
    // Only after the iterator that reads them.
    if (bio->compiled_rules) {
        zend_string_release(bio->compiled_rules);
        bio->compiled_rules = nullptr;
    }
    intl_error_reset(&bio->err);
    zend_object_std_dtor(&bio->zo);
}

int BreakIterator_compare_objects(zval *object1, zval *object2)
{
    BreakIterator_object *bio1 = Z_INTL_BREAKITERATOR_P(object1);
    BreakIterator_object *bio2 = Z_INTL_BREAKITERATOR_P(object2);
    if (!bio1->biter || !bio2->biter) {
        return bio1->biter == bio2->biter ? 0 : 1;
    }
    return *bio1->biter == *bio2->biter ? 0 : 1;
}

zend_object *BreakIterator_clone_obj(zval *object)
{
    BreakIterator_object *bio_orig = Z_INTL_BREAKITERATOR_P(object);
    intl_errors_reset(&bio_orig->err);

    zend_object *ret_val = BreakIterator_object_create(Z_OBJCE_P(object));
    BreakIterator_object *bio_new = php_intl_breakiterator_fetch_object(ret_val);
    zend_objects_clone_members(&bio_new->zo, &bio_orig->zo);

    if (!bio_orig->biter) {
        zend_throw_exception(nullptr, "Cannot clone unconstructed BreakIterator", 0);
        return ret_val;
    }
    icu::BreakIterator *new_biter = bio_orig->biter->clone();
    if (!new_biter) {
        intl_errors_set(&bio_orig->err, U_MEMORY_ALLOCATION_ERROR, "Could not clone BreakIterator", 0);
        zend_string *err_msg = intl_error_get_message(&bio_orig->err);
        zend_throw_exception(nullptr, ZSTR_VAL(err_msg), 0);
        zend_string_release(err_msg);
        return ret_val;
    }
    bio_new->biter = new_biter;
    ZVAL_COPY(&bio_new->text, &bio_orig->text);
    if (bio_orig->compiled_rules) {
        bio_new->compiled_rules = zend_string_copy(bio_orig->compiled_rules);
    }
    return ret_val;
}

HashTable *BreakIterator_get_debug_info(zval *object, int *is_temp)
{
    *is_temp = 1;
    HashTable *debug_info = zend_new_array(8);

    BreakIterator_object *bio = Z_INTL_BREAKITERATOR_P(object);
    zval val;
    if (!bio->biter) {
        ZVAL_FALSE(&val);
        zend_hash_str_update(debug_info, "valid", sizeof("valid") - 1, &val);
        return debug_info;
    }
    ZVAL_TRUE(&val);
    zend_hash_str_update(debug_info, "valid", sizeof("valid") - 1, &val);

    if (Z_ISUNDEF(bio->text)) {
        ZVAL_NULL(&val);
    } else {
        ZVAL_COPY(&val, &bio->text);
    }
    zend_hash_str_update(debug_info, "text", sizeof("text") - 1, &val);

    const char *type = typeid(*bio->biter).name();
    if (*type == '*') {
        type++;
    }
    ZVAL_STRING(&val, type);
    zend_hash_str_update(debug_info, "type", sizeof("type") - 1, &val);
    return debug_info;
}

// The last macro argument is the number of required parameters: next has 0, so its offset is
// optional, while following, preceding and isBoundary share a table with 1.
ZEND_BEGIN_ARG_INFO_EX(ainfo_biter_void, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(ainfo_biter_locale, 0, 0, 0)
ZEND_ARG_INFO(0, locale)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(ainfo_biter_setText, 0, 0, 1)
ZEND_ARG_INFO(0, text)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(ainfo_biter_next, 0, 0, 0)
ZEND_ARG_INFO(0, offset)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(ainfo_biter_offset, 0, 0, 1)
ZEND_ARG_INFO(0, offset)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(ainfo_biter_get_locale, 0, 0, 1)
ZEND_ARG_INFO(0, locale_type)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(ainfo_biter_getPartsIterator, 0, 0, 0)
ZEND_ARG_INFO(0, key_type)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(ainfo_rbbi___construct, 0, 0, 1)
ZEND_ARG_INFO(0, rules)
ZEND_ARG_INFO(0, areCompiled)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry BreakIterator_class_functions[] = {
    PHP_ME(BreakIterator, __construct, ainfo_biter_void, ZEND_ACC_PRIVATE)
    PHP_ME_MAPPING(createWordInstance, breakiter_create_word_instance, ainfo_biter_locale, ZEND_ACC_STATIC | ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(createLineInstance, breakiter_create_line_instance, ainfo_biter_locale, ZEND_ACC_STATIC | ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(createCharacterInstance, breakiter_create_character_instance, ainfo_biter_locale, ZEND_ACC_STATIC | ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(createSentenceInstance, breakiter_create_sentence_instance, ainfo_biter_locale, ZEND_ACC_STATIC | ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(createTitleInstance, breakiter_create_title_instance, ainfo_biter_locale, ZEND_ACC_STATIC | ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(createCodePointInstance, breakiter_create_code_point_instance, ainfo_biter_void, ZEND_ACC_STATIC | ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(getText, breakiter_get_text, ainfo_biter_void, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(setText, breakiter_set_text, ainfo_biter_setText, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(first, breakiter_first, ainfo_biter_void, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(last, breakiter_last, ainfo_biter_void, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(previous, breakiter_previous, ainfo_biter_void, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(next, breakiter_next, ainfo_biter_next, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(current, breakiter_current, ainfo_biter_void, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(following, breakiter_following, ainfo_biter_offset, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(preceding, breakiter_preceding, ainfo_biter_offset, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(isBoundary, breakiter_is_boundary, ainfo_biter_offset, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(getLocale, breakiter_get_locale, ainfo_biter_get_locale, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(getPartsIterator, breakiter_get_parts_iterator, ainfo_biter_getPartsIterator, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(getErrorCode, breakiter_get_error_code, ainfo_biter_void, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(getErrorMessage, breakiter_get_error_message, ainfo_biter_void, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry RuleBasedBreakIterator_class_functions[] = {
    PHP_ME(IntlRuleBasedBreakIterator, __construct, ainfo_rbbi___construct, ZEND_ACC_PUBLIC | ZEND_ACC_CTOR)
    PHP_ME_MAPPING(getRules, rbbi_get_rules, ainfo_biter_void, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(getRuleStatus, rbbi_get_rule_status, ainfo_biter_void, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(getRuleStatusVec, rbbi_get_rule_status_vec, ainfo_biter_void, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(getBinaryRules, rbbi_get_binary_rules, ainfo_biter_void, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry CodePointBreakIterator_class_functions[] = {
    PHP_ME_MAPPING(getLastCodePoint, cpbi_get_last_code_point, ainfo_biter_void, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

} // namespace

void breakiterator_register_BreakIterator_class(void)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "IntlBreakIterator", BreakIterator_class_functions);
    ce.create_object = BreakIterator_object_create;
    ce.get_iterator = _breakiterator_get_iterator;
    BreakIterator_ce_ptr = zend_register_internal_class(&ce);

    memcpy(&BreakIterator_handlers, zend_get_std_object_handlers(), sizeof BreakIterator_handlers);
    BreakIterator_handlers.offset = XtOffsetOf(BreakIterator_object, zo);
    BreakIterator_handlers.compare_objects = BreakIterator_compare_objects;
    BreakIterator_handlers.clone_obj = BreakIterator_clone_obj;
    BreakIterator_handlers.get_debug_info = BreakIterator_get_debug_info;
    BreakIterator_handlers.free_obj = BreakIterator_objects_free;

    zend_class_implements(BreakIterator_ce_ptr, 1, zend_ce_traversable);

    static constexpr struct {
        const char *name;
        zend_long value;
    } constants[] = {
        {"DONE", icu::BreakIterator::DONE},
        {"WORD_NONE", UBRK_WORD_NONE},
        {"WORD_NONE_LIMIT", UBRK_WORD_NONE_LIMIT},
        {"WORD_NUMBER", UBRK_WORD_NUMBER},
        {"WORD_NUMBER_LIMIT", UBRK_WORD_NUMBER_LIMIT},
        {"WORD_LETTER", UBRK_WORD_LETTER},
        {"WORD_LETTER_LIMIT", UBRK_WORD_LETTER_LIMIT},
        {"WORD_KANA", UBRK_WORD_KANA},
        {"WORD_KANA_LIMIT", UBRK_WORD_KANA_LIMIT},
        {"WORD_IDEO", UBRK_WORD_IDEO},
        {"WORD_IDEO_LIMIT", UBRK_WORD_IDEO_LIMIT},
        {"LINE_SOFT", UBRK_LINE_SOFT},
        {"LINE_SOFT_LIMIT", UBRK_LINE_SOFT_LIMIT},
        {"LINE_HARD", UBRK_LINE_HARD},
        {"LINE_HARD_LIMIT", UBRK_LINE_HARD_LIMIT},
        {"SENTENCE_TERM", UBRK_SENTENCE_TERM},
        {"SENTENCE_TERM_LIMIT", UBRK_SENTENCE_TERM_LIMIT},
        {"SENTENCE_SEP", UBRK_SENTENCE_SEP},
        {"SENTENCE_SEP_LIMIT", UBRK_SENTENCE_SEP_LIMIT},
    };
    for (const auto &c : constants) {
        zend_declare_class_constant_long(BreakIterator_ce_ptr, c.name, strlen(c.name), c.value);
    }

    INIT_CLASS_ENTRY(ce, "IntlRuleBasedBreakIterator", RuleBasedBreakIterator_class_functions);
    RuleBasedBreakIterator_ce_ptr = zend_register_internal_class_ex(&ce, BreakIterator_ce_ptr);
    INIT_CLASS_ENTRY(ce, "IntlCodePointBreakIterator", CodePointBreakIterator_class_functions);
    CodePointBreakIterator_ce_ptr = zend_register_internal_class_ex(&ce, BreakIterator_ce_ptr);
}
