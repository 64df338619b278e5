// The runtime's method handlers of the break iterator classes, in the extension's handler
// protocol. The text is kept as the script's string and the native iterator walks its UTF-8
// bytes in place, so every offset is a byte offset into that string.
#include "breakiterator_methods.h"

#include <unicode/rbbi.h>
#include <unicode/utext.h>

#include <climits>
#include <cstdio>
#include <vector>

#include "breakiterator_class.h"
#include "breakiterator_iterators.h"
#include "codepoint_iterator.h"
#include "intl_convert.h"
#include "intl_handler.h"
#include "intl_module.h"
#include "parse_error_glue.h"

namespace
{

// The called object's record with its error reset; none (recorded, false returned) when it has
// no native iterator.
BreakIterator_object *fetch_constructed(zval *object, zval *return_value)
{
    // The record is embedded with the object, so it exists even when a subclass constructor did
    // not call its parent. What may be missing is the native iterator.
    BreakIterator_object *bio = Z_INTL_BREAKITERATOR_P(object);
    // ICU functions do nothing when the status passed in already holds a failure. Several handlers
    // pass err.code straight to ICU, so an error left from an earlier call has to be cleared
    // first.
    intl_error_reset(&bio->err);
    if (!bio->biter) {
        // Named after the extension's own class, also for an object of a subclass.
        const zend_class_entry *ce = Z_OBJCE_P(object);
        // Climbs until it meets one of the three extension classes or a class without a parent.
        // For a script class derived from the rule-based one, the message thus names the
        // rule-based class.
        while (ce->parent && ce != CodePointBreakIterator_ce_ptr && ce != RuleBasedBreakIterator_ce_ptr &&
               ce != BreakIterator_ce_ptr) {
            ce = ce->parent;
        }
        char *msg = nullptr;
        spprintf(&msg, 0, "Found unconstructed %s", ZSTR_VAL(ce->name));
        // The final 1 goes with message buffers that are freed or go out of scope right
        // afterwards; calls that pass a literal use 0.
        intl_errors_set(&bio->err, U_ILLEGAL_ARGUMENT_ERROR, msg, 1);
        efree(msg);
        // The result is set here, so a caller that gets null just returns and leaves return_value
        // alone.
        RETVAL_FALSE;
        return nullptr;
    }
    return bio;
}

// The method entry of handlers without arguments.
BreakIterator_object *fetch_no_args(zend_execute_data *execute_data, zval *return_value,
                                    const char *bad_arguments)
{
    // Null selects the global error, which is cleared before parsing so that a parse failure
    // recorded below is not wiped. Arguments are checked before the object: a surplus argument on
    // an unconstructed object is reported as bad arguments.
    intl_error_reset(nullptr);
    if (zend_parse_parameters_none() == FAILURE) {
        intl_args_failed(bad_arguments);
        RETVAL_FALSE;
        return nullptr;
    }
    return fetch_constructed(getThis(), return_value);
}

// An offset as ICU takes it; refused (recorded) outside 32 bits rather than cut down.
bool offset_fits(zend_long offset, const char *out_of_range)
{
    // A plain cast would wrap: 4294967297 would turn into offset 1 and give a plausible but wrong
    // answer.
    if (!intl_fits<int32_t>(offset)) {
        intl_args_failed(out_of_range);
        return false;
    }
    return true;
}

// The ICU factory is a template argument, so the locale factories share one body and differ in the
// factory and in the name used in messages. On any failure the script gets null and the reason
// stays in the global error, as there is no object yet to hold it.
template <icu::BreakIterator *(*Factory)(const icu::Locale &, UErrorCode &)>
void create_instance(zend_execute_data *execute_data, zval *return_value, const char *func_name)
{
    char *locale_str = nullptr;
    size_t locale_len = 0;
    char msg[128];

    intl_error_reset(nullptr);
    // The locale is optional and may be null; in both cases locale_str keeps or gets a null
    // pointer.
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "|s!", &locale_str, &locale_len) == FAILURE) {
        snprintf(msg, sizeof msg, "%s: bad arguments", func_name);
        intl_error_set(nullptr, U_ILLEGAL_ARGUMENT_ERROR, msg, 1);
        RETURN_NULL();
    }
    if (intl_check_locale_len(locale_len) != 0) {
        RETURN_NULL();
    }
    // An omitted, null or empty locale falls back to the default one. The pointer is tested before
    // the length.
    const char *name = locale_str && locale_len ? locale_str : intl_locale_get_default();
    UErrorCode status = U_ZERO_ERROR;
    icu::BreakIterator *biter = Factory(icu::Locale::createFromName(name), status);
    // The status is recorded on success as well, so an ICU warning code, which does not count as a
    // failure, remains readable in the global error.
    intl_error_set_code(nullptr, status);
    if (U_FAILURE(status) || !biter) {
        // A factory may fail with or without having returned an object; deleting a null pointer
        // does nothing, so one path covers both.
        delete biter;
        snprintf(msg, sizeof msg, "%s: error creating BreakIterator", func_name);
        intl_error_set_custom_msg(nullptr, msg, 1);
        RETURN_NULL();
    }
    // The last argument is 1 because return_value is still empty and needs a new object around the
    // iterator; the rule-based constructor passes 0 for an object that already exists.
    breakiterator_object_create(return_value, biter, 1);
}

} // namespace

// Instances come from the factory functions below. The null class selects the engine's base
// Exception.
PHP_METHOD(BreakIterator, __construct)
{
    zend_throw_exception(nullptr, "An object of this type cannot be created with the new operator", 0);
}

PHP_FUNCTION(breakiter_create_word_instance)
{
    create_instance<icu::BreakIterator::createWordInstance>(execute_data, return_value,
                                                            "breakiter_create_word_instance");
}

PHP_FUNCTION(breakiter_create_line_instance)
{
    create_instance<icu::BreakIterator::createLineInstance>(execute_data, return_value,
                                                            "breakiter_create_line_instance");
}

PHP_FUNCTION(breakiter_create_character_instance)
{
    create_instance<icu::BreakIterator::createCharacterInstance>(execute_data, return_value,
                                                                 "breakiter_create_character_instance");
}

PHP_FUNCTION(breakiter_create_sentence_instance)
{
    create_instance<icu::BreakIterator::createSentenceInstance>(execute_data, return_value,
                                                                "breakiter_create_sentence_instance");
}

PHP_FUNCTION(breakiter_create_title_instance)
{
    create_instance<icu::BreakIterator::createTitleInstance>(execute_data, return_value,
                                                             "breakiter_create_title_instance");
}

// Code point boundaries do not depend on a locale, so this factory takes no arguments and builds
// the iterator directly instead of going through create_instance.
PHP_FUNCTION(breakiter_create_code_point_instance)
{
    intl_error_reset(nullptr);
    if (zend_parse_parameters_none() == FAILURE) {
        intl_args_failed("breakiter_create_code_point_instance: bad arguments");
        RETURN_NULL();
    }
    auto *cpbi = new PHP::CodePointBreakIterator();
    if (!cpbi) {
        intl_error_set(nullptr, U_MEMORY_ALLOCATION_ERROR,
                       "breakiter_create_code_point_instance: error creating BreakIterator", 0);
        RETURN_NULL();
    }
    breakiterator_object_create(return_value, cpbi, 1);
}

PHP_FUNCTION(breakiter_get_text)
{
    BreakIterator_object *bio =
        fetch_no_args(execute_data, return_value, "breakiter_get_text: bad arguments");
    if (!bio) {
        return;
    }
    // The text is undefined until breakiter_set_text has succeeded once, and a script sees that as
    // null.
    if (Z_ISUNDEF(bio->text)) {
        RETURN_NULL();
    }
    // Adds a reference to the very string the iterator reads; the bytes are not copied.
    ZVAL_COPY(return_value, &bio->text);
}

PHP_FUNCTION(breakiter_set_text)
{
    zend_string *text;
    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "S", &text) == FAILURE) {
        intl_args_failed("breakiter_set_text: bad arguments");
        RETURN_FALSE;
    }
    BreakIterator_object *bio = fetch_constructed(getThis(), return_value);
    if (!bio) {
        return;
    }
    // The UText refers to the string's bytes without copying them. The explicit length lets a text
    // contain NUL bytes.
    UText *ut = utext_openUTF8(nullptr, ZSTR_VAL(text), static_cast<int64_t>(ZSTR_LEN(text)), &bio->err.code);
    if (intl_status_failed(&bio->err, "breakiter_set_text: error opening UText")) {
        // utext_close accepts null, so it does not matter whether the failed call returned a
        // UText.
        utext_close(ut);
        RETURN_FALSE;
    }
    // The iterator keeps a shallow clone of ut: it reads the string's bytes in place.
    bio->biter->setText(ut, bio->err.code);
    // Closing ut here drops this handler's own UText; the iterator goes on with its clone.
    utext_close(ut);
    if (intl_status_failed(&bio->err, "breakiter_set_text: error calling BreakIterator::setText()")) {
        RETURN_FALSE;
    }
    // Only now may the old text go: the iterator no longer reads it.
    zval_ptr_dtor(&bio->text);
    // This reference keeps the bytes alive for as long as the iterator may read them. Setting the
    // same string again works too: the call's argument still holds it while the old reference is
    // dropped.
    ZVAL_STR_COPY(&bio->text, text);
    RETURN_TRUE;
}

// Builds a handler for a move without arguments. The function's name is turned into text for its
// error message. ICU reports the end of the text as DONE, which is -1, and the widening cast hands
// it to the script unchanged.
#define BREAKITER_MOVE(func, call)                                                                           \
    PHP_FUNCTION(func)                                                                                       \
    {                                                                                                        \
        BreakIterator_object *bio = fetch_no_args(execute_data, return_value, #func ": bad arguments");      \
        if (!bio) {                                                                                          \
            return;                                                                                          \
        }                                                                                                    \
        RETURN_LONG(static_cast<zend_long>(bio->biter->call()));                                             \
    }

// The first three change the iterator's position and return the new one; current reports the
// position without moving.
BREAKITER_MOVE(breakiter_first, first)
BREAKITER_MOVE(breakiter_last, last)
BREAKITER_MOVE(breakiter_previous, previous)
BREAKITER_MOVE(breakiter_current, current)

PHP_FUNCTION(breakiter_next)
{
    // Parsed as a plain value so that null and an omitted argument can mean the same thing, one
    // step forward. The type is then checked by hand, which refuses "3" or 3.0 instead of
    // converting them.
    zval *arg = nullptr;
    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "|z", &arg) == FAILURE) {
        intl_args_failed("breakiter_next: bad arguments");
        RETURN_FALSE;
    }
    if (arg && Z_TYPE_P(arg) != IS_NULL && Z_TYPE_P(arg) != IS_LONG) {
        intl_args_failed("breakiter_next: the offset must be an integer or null");
        RETURN_FALSE;
    }
    // The range is checked before the cast to int32_t further down and before the object is looked
    // at.
    if (arg && Z_TYPE_P(arg) == IS_LONG &&
        !offset_fits(Z_LVAL_P(arg), "breakiter_next: offset out of range")) {
        RETURN_FALSE;
    }
    BreakIterator_object *bio = fetch_constructed(getThis(), return_value);
    if (!bio) {
        return;
    }
    if (arg && Z_TYPE_P(arg) == IS_LONG) {
        // The number counts boundaries, not bytes: 2 moves two boundaries ahead, -1 one back, and
        // 0 stays at the current one.
        RETURN_LONG(static_cast<zend_long>(bio->biter->next(static_cast<int32_t>(Z_LVAL_P(arg)))));
    }
    RETURN_LONG(static_cast<zend_long>(bio->biter->next()));
}

// Builds a handler that takes one byte offset. The third parameter names a macro that both
// converts the ICU result and returns from the handler, so nothing placed after it would run.
#define BREAKITER_OFFSET(func, call, convert)                                                                \
    PHP_FUNCTION(func)                                                                                       \
    {                                                                                                        \
        zend_long offset;                                                                                    \
        intl_error_reset(nullptr);                                                                           \
        if (zend_parse_parameters(ZEND_NUM_ARGS(), "l", &offset) == FAILURE) {                               \
            intl_args_failed(#func ": bad arguments");                                                       \
            RETURN_FALSE;                                                                                    \
        }                                                                                                    \
        if (!offset_fits(offset, #func ": offset out of range")) {                                           \
            RETURN_FALSE;                                                                                    \
        }                                                                                                    \
        BreakIterator_object *bio = fetch_constructed(getThis(), return_value);                              \
        if (!bio) {                                                                                          \
            return;                                                                                          \
        }                                                                                                    \
        convert(bio->biter->call(static_cast<int32_t>(offset)));                                             \
    }

// Keeps DONE as -1 when following or preceding finds no boundary.
#define RETURN_OFFSET(v) RETURN_LONG(static_cast<zend_long>(v))
// ICU's answer is an integer type in some versions, so it is compared with 0 to give the script a
// real boolean.
#define RETURN_TRUTH(v) RETURN_BOOL((v) != 0)

// isBoundary is not a pure query: ICU moves the iterator, to the offset itself if it is a boundary
// and otherwise to a later one. A call to current afterwards reflects that.
BREAKITER_OFFSET(breakiter_following, following, RETURN_OFFSET)
BREAKITER_OFFSET(breakiter_preceding, preceding, RETURN_OFFSET)
BREAKITER_OFFSET(breakiter_is_boundary, isBoundary, RETURN_TRUTH)

PHP_FUNCTION(breakiter_get_locale)
{
    zend_long locale_type;
    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "l", &locale_type) == FAILURE) {
        intl_args_failed("breakiter_get_locale: bad arguments");
        RETURN_FALSE;
    }
    // Just these two values are let through, so the cast to the ICU enum below cannot produce one
    // that ICU does not expect here.
    if (locale_type != ULOC_ACTUAL_LOCALE && locale_type != ULOC_VALID_LOCALE) {
        intl_args_failed("breakiter_get_locale: invalid locale type");
        RETURN_FALSE;
    }
    BreakIterator_object *bio = fetch_constructed(getThis(), return_value);
    if (!bio) {
        return;
    }
    // The object's own code serves as the ICU status. It has to be a success value on entry, which
    // the reset in fetch_constructed provides.
    icu::Locale locale = bio->biter->getLocale(static_cast<ULocDataLocaleType>(locale_type), bio->err.code);
    if (intl_status_failed(&bio->err, "breakiter_get_locale: Call to ICU method has failed")) {
        RETURN_FALSE;
    }
    // The name points into the local Locale, so it must be copied into the result before the
    // handler ends.
    RETURN_STRING(locale.getName());
}

PHP_FUNCTION(breakiter_get_parts_iterator)
{
    // Used when the argument is omitted, since parsing leaves the variable untouched.
    zend_long key_type = PARTS_ITERATOR_KEY_SEQUENTIAL;
    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "|l", &key_type) == FAILURE) {
        intl_args_failed("breakiter_get_parts_iterator: bad arguments");
        RETURN_FALSE;
    }
    // Checked while still a plain integer; the cast to the enum at the end relies on it.
    if (key_type != PARTS_ITERATOR_KEY_SEQUENTIAL && key_type != PARTS_ITERATOR_KEY_LEFT &&
        key_type != PARTS_ITERATOR_KEY_RIGHT) {
        intl_args_failed("breakiter_get_parts_iterator: bad key type");
        RETURN_FALSE;
    }
    BreakIterator_object *bio = fetch_constructed(getThis(), return_value);
    if (!bio) {
        return;
    }
    // Passes the script object rather than the native iterator, and the callee fills return_value
    // itself.
    IntlIterator_from_BreakIterator_parts(getThis(), return_value,
                                          static_cast<parts_iter_key_type>(key_type));
}

// Does not go through fetch_no_args, because that would reset the object's error, the very thing
// being asked for. It therefore also answers for an unconstructed object, whose failed call left
// its error there. Just the global error is cleared.
PHP_FUNCTION(breakiter_get_error_code)
{
    intl_error_reset(nullptr);
    if (zend_parse_parameters_none() == FAILURE) {
        intl_args_failed("breakiter_get_error_code: bad arguments");
        RETURN_FALSE;
    }
    RETURN_LONG(intl_error_get_code(&Z_INTL_BREAKITERATOR_P(getThis())->err));
}

// Leaves the object's error untouched for the same reason as the getter of the code.
PHP_FUNCTION(breakiter_get_error_message)
{
    intl_error_reset(nullptr);
    if (zend_parse_parameters_none() == FAILURE) {
        intl_args_failed("breakiter_get_error_message: bad arguments");
        RETURN_FALSE;
    }
    // RETURN_STR adds no reference, so the string obtained here has to come with one that the
    // result can take over.
    RETURN_STR(intl_error_get_message(&Z_INTL_BREAKITERATOR_P(getThis())->err));
}

namespace
{

// Does the work of the constructor and reports failure by its return value, with the reason
// recorded. The wrapper below turns a failure without a pending exception into one. The second
// argument selects between rule source text, the default, and rules already compiled to binary
// form.
int rbbi_ctor(zend_execute_data *execute_data, zval *object)
{
    char *rules;
    size_t rules_len;
    zend_bool compiled = 0;

    intl_error_reset(nullptr);
    if (zend_parse_parameters_ex(ZEND_PARSE_PARAMS_THROW, ZEND_NUM_ARGS(), "s|b", &rules, &rules_len,
                                 &compiled) == FAILURE) {
        intl_args_failed("rbbi_create_instance: bad arguments");
        return FAILURE;
    }
    BreakIterator_object *bio = Z_INTL_BREAKITERATOR_P(object);
    intl_error_reset(&bio->err);
    // A script can call the constructor again on a finished object. Going on would put a second
    // iterator over the first, so the call fails and the existing iterator stays in use.
    if (bio->biter) {
        intl_errors_set(&bio->err, U_ILLEGAL_ARGUMENT_ERROR,
                        "rbbi_create_instance: cannot call constructor twice", 0);
        return FAILURE;
    }

    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedBreakIterator *rbbi;
    // Stays null for source rules, which ICU compiles into data of its own; compiled rules need
    // their bytes kept with the object.
    zend_string *kept = nullptr;
    if (!compiled) {
        icu::UnicodeString rules_u =
            icu::UnicodeString::fromUTF8(icu::StringPiece(rules, static_cast<int32_t>(rules_len)));
        // Value-initialised, so the text built from it below is well defined even when the failure
        // was not a parse error and ICU left it alone.
        UParseError parse_error = UParseError();
        rbbi = new icu::RuleBasedBreakIterator(rules_u, parse_error, status);
        // Recorded before the check, so the global error also carries the status of a successful
        // construction.
        intl_error_set_code(nullptr, status);
        if (U_FAILURE(status)) {
            delete rbbi;
            // The position and context of the parse error go into the message. parse_text can be
            // released once spprintf has formatted it, and msg once intl_errors_set has taken its
            // copy.
            zend_string *parse_text = intl_parse_error_to_string(&parse_error);
            char *msg = nullptr;
            spprintf(&msg, 0, "rbbi_create_instance: unable to create RuleBasedBreakIterator from rules (%s)",
                     ZSTR_VAL(parse_text));
            zend_string_release(parse_text);
            intl_errors_set(&bio->err, status, msg, 1);
            efree(msg);
            return FAILURE;
        }
    } else {
        // Checked before the bytes are copied and before the length is cast to 32 bits for ICU.
        if (rules_len > INT32_MAX) {
            intl_args_failed("rbbi_create_instance: rules too long");
            return FAILURE;
        }
        // ICU reads compiled rules in place for as long as the iterator and its clones live.
        kept = zend_string_init(rules, rules_len, 0);
        // The iterator gets the address inside kept, not inside rules: the argument's string may
        // be freed after the call, while kept lives on with the object.
        rbbi = new icu::RuleBasedBreakIterator(reinterpret_cast<const uint8_t *>(ZSTR_VAL(kept)),
                                               static_cast<uint32_t>(rules_len), status);
        intl_error_set_code(nullptr, status);
        if (U_FAILURE(status)) {
            // The iterator goes first, as it may still refer to the bytes in kept. On this path
            // the object has not received either of them, so both are released here.
            delete rbbi;
            zend_string_release(kept);
            intl_errors_set(&bio->err, status,
                            "rbbi_create_instance: unable to create instance from compiled rules", 0);
            return FAILURE;
        }
    }
    // From here on the object holds the iterator, and no failure can follow. The 0 tells the
    // callee that the object already exists.
    breakiterator_object_create(object, rbbi, 0);
    // Hands the reference to the object without adding one, so kept must not be released here.
    bio->compiled_rules = kept;
    return SUCCESS;
}

} // namespace

PHP_METHOD(IntlRuleBasedBreakIterator, __construct)
{
    zend_error_handling error_handling;
    // While this mode is in force, a warning raised during construction becomes an IntlException.
    zend_replace_error_handling(EH_THROW, IntlException_ce_ptr, &error_handling);
    // A pending exception, for example the TypeError of a wrong argument, is more precise and is
    // left in place. The general one covers failures that were merely recorded, such as a second
    // constructor call.
    if (rbbi_ctor(execute_data, getThis()) == FAILURE && !EG(exception)) {
        zend_throw_exception(IntlException_ce_ptr, "Constructor failed", 0);
    }
    // Reached on success and failure alike, since nothing above returns early; a return added
    // before it would leave the throwing mode on for later code.
    zend_restore_error_handling(&error_handling);
}

namespace
{

// The cast is unchecked, so this is for handlers whose object holds a rule-based iterator. On null
// the result is already set to false and the caller just returns.
icu::RuleBasedBreakIterator *fetch_rbbi(zend_execute_data *execute_data, zval *return_value,
                                        const char *bad_arguments)
{
    BreakIterator_object *bio = fetch_no_args(execute_data, return_value, bad_arguments);
    return bio ? static_cast<icu::RuleBasedBreakIterator *>(bio->biter) : nullptr;
}

} // namespace

PHP_FUNCTION(rbbi_get_rules)
{
    icu::RuleBasedBreakIterator *rbbi =
        fetch_rbbi(execute_data, return_value, "rbbi_get_rules: bad arguments");
    if (!rbbi) {
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    zend_string *out = nullptr;
    // The rules are held as UTF-16 and converted to a UTF-8 string for the script. The conversion
    // reports through a local status, which is copied to the object's error when it fails.
    if (intl_charFromString(rbbi->getRules(), &out, &status) != 0) {
        intl_errors_set(&Z_INTL_BREAKITERATOR_P(getThis())->err, status,
                        "rbbi_get_rules: rules were not a valid UTF-16 string", 0);
        RETURN_FALSE;
    }
    // Passes the new string's reference on to the result, so it is not released here.
    RETURN_STR(out);
}

PHP_FUNCTION(rbbi_get_rule_status)
{
    icu::RuleBasedBreakIterator *rbbi =
        fetch_rbbi(execute_data, return_value, "rbbi_get_rule_status: bad arguments");
    if (!rbbi) {
        return;
    }
    // The value belongs to the rule behind the current boundary, so it changes as the iterator
    // moves.
    RETURN_LONG(rbbi->getRuleStatus());
}

PHP_FUNCTION(rbbi_get_rule_status_vec)
{
    icu::RuleBasedBreakIterator *rbbi =
        fetch_rbbi(execute_data, return_value, "rbbi_get_rule_status_vec: bad arguments");
    if (!rbbi) {
        return;
    }
    BreakIterator_object *bio = Z_INTL_BREAKITERATOR_P(getThis());
    UErrorCode status = U_ZERO_ERROR;
    // Asks for the count first by offering no space. With two values, ICU returns 2 and sets the
    // overflow status, which here just means that a buffer is needed.
    int32_t num = rbbi->getRuleStatusVec(nullptr, 0, status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // Without this reset the second call would see a failure on entry and do nothing.
        status = U_ZERO_ERROR;
    }
    // Guards against a negative count, which would turn into a huge size in the cast.
    std::vector<int32_t> rules(static_cast<size_t>(num > 0 ? num : 0));
    // Skipped when the first call failed for another reason or found no values.
    if (U_SUCCESS(status) && num > 0) {
        num = rbbi->getRuleStatusVec(rules.data(), num, status);
    }
    // Moves the local status into the object's record, which intl_status_failed then examines. An
    // overflow from the sizing call has been cleared by now and is not reported.
    bio->err.code = status;
    if (intl_status_failed(&bio->err, "rbbi_get_rule_status_vec: failed obtaining the status values")) {
        RETURN_FALSE;
    }
    // With no values the script gets an empty array rather than false. The count is not negative
    // here: a failed status has returned above.
    array_init_size(return_value, static_cast<uint32_t>(num));
    for (int32_t i = 0; i < num; i++) {
        add_next_index_long(return_value, rules[static_cast<size_t>(i)]);
    }
}

PHP_FUNCTION(rbbi_get_binary_rules)
{
    icu::RuleBasedBreakIterator *rbbi =
        fetch_rbbi(execute_data, return_value, "rbbi_get_binary_rules: bad arguments");
    if (!rbbi) {
        return;
    }
    uint32_t rules_len = 0;
    // The bytes belong to the iterator, so they are copied into the result. The length is needed
    // because binary rules contain NUL bytes. The copy has the form the constructor takes when its
    // second argument is true.
    const uint8_t *rules = rbbi->getBinaryRules(rules_len);
    if (!rules) {
        RETURN_EMPTY_STRING();
    }
    RETURN_STRINGL(reinterpret_cast<const char *>(rules), rules_len);
}

PHP_FUNCTION(cpbi_get_last_code_point)
{
    BreakIterator_object *bio =
        fetch_no_args(execute_data, return_value, "cpbi_get_last_code_point: bad arguments");
    if (!bio) {
        return;
    }
    // As in fetch_rbbi the cast is unchecked, so the object's iterator must be the code point one.
    RETURN_LONG(static_cast<PHP::CodePointBreakIterator *>(bio->biter)->getLastCodePoint());
}
