// The runtime's registration of MessageFormatter: object creation with empty message-format
// data, its release when the object goes, and the method and function tables.
#include "msgformat_glue.h"

#include "msgformat_handlers.h"

// Registers the MessageFormatter class and the msgfmt_ functions that go with it. Creation gives
// each object an empty mf_data and release frees it, and apart from __construct the methods are
// the msgfmt_ functions under other names, so both forms run the same code. Registration must
// precede the first object, since it fills the handler table that objects point to.
zend_class_entry *MessageFormatter_ce_ptr = nullptr;

namespace
{

zend_object_handlers MessageFormatter_handlers;

// Runs before any constructor. After msgformat_data_init the record holds no formatter, pattern or
// argument types, so it can be released even if construction fails.
zend_object *msgformat_create_object(zend_class_entry *ce)
{
    // Declared properties are stored directly behind the record, so zo must remain its last
    // member.
    auto *intern = static_cast<MessageFormatter_object *>(
        ecalloc(1, sizeof(MessageFormatter_object) + zend_object_properties_size(ce)));
    msgformat_data_init(&intern->mf_data);
    zend_object_std_init(&intern->zo, ce);
    object_properties_init(&intern->zo, ce);
    intern->zo.handlers = &MessageFormatter_handlers;
    return &intern->zo;
}

// The engine frees the block itself once this returns, so only its contents are released here.
void msgformat_free_object(zend_object *object)
{
    MessageFormatter_object *mfo = msgformat_fetch_object(object);
    zend_object_std_dtor(&mfo->zo);
    msgformat_data_free(&mfo->mf_data);
}

// Calls on an existing formatter need one argument more as functions: parse requires 1,
// msgfmt_parse 2 with fmt first. The static methods share their description with the function, as
// neither takes an object.
ZEND_BEGIN_ARG_INFO_EX(arginfo_none, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_create, 0, 0, 2)
ZEND_ARG_INFO(0, locale)
ZEND_ARG_INFO(0, pattern)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_format, 0, 0, 1)
ZEND_ARG_INFO(0, args)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_parse, 0, 0, 1)
ZEND_ARG_INFO(0, source)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_format_message, 0, 0, 3)
ZEND_ARG_INFO(0, locale)
ZEND_ARG_INFO(0, pattern)
ZEND_ARG_INFO(0, args)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_parse_message, 0, 0, 3)
ZEND_ARG_INFO(0, locale)
ZEND_ARG_INFO(0, pattern)
ZEND_ARG_INFO(0, source)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_fn_format, 0, 0, 2)
ZEND_ARG_INFO(0, fmt)
ZEND_ARG_INFO(0, args)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_fn_parse, 0, 0, 2)
ZEND_ARG_INFO(0, fmt)
ZEND_ARG_INFO(0, source)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_fn_formatter, 0, 0, 1)
ZEND_ARG_INFO(0, fmt)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry MessageFormatter_methods[] = {
    PHP_ME(MessageFormatter, __construct, arginfo_create, ZEND_ACC_PUBLIC | ZEND_ACC_CTOR)
    ZEND_FENTRY(create, ZEND_FN(msgfmt_create), arginfo_create, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    PHP_NAMED_FE(format, ZEND_FN(msgfmt_format), arginfo_format)
    ZEND_FENTRY(formatMessage, ZEND_FN(msgfmt_format_message), arginfo_format_message, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    PHP_NAMED_FE(parse, ZEND_FN(msgfmt_parse), arginfo_parse)
    ZEND_FENTRY(parseMessage, ZEND_FN(msgfmt_parse_message), arginfo_parse_message, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    PHP_NAMED_FE(getErrorCode, ZEND_FN(msgfmt_get_error_code), arginfo_none)
    PHP_NAMED_FE(getErrorMessage, ZEND_FN(msgfmt_get_error_message), arginfo_none)
    PHP_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry msgformat_functions[] = {
    PHP_FE(msgfmt_create, arginfo_create)
    PHP_FE(msgfmt_format, arginfo_fn_format)
    PHP_FE(msgfmt_format_message, arginfo_format_message)
    PHP_FE(msgfmt_parse, arginfo_fn_parse)
    PHP_FE(msgfmt_parse_message, arginfo_parse_message)
    PHP_FE(msgfmt_get_error_code, arginfo_fn_formatter)
    PHP_FE(msgfmt_get_error_message, arginfo_fn_formatter)
    PHP_FE_END
};
// clang-format on

} // namespace

void intl_register_msgformat_class(void)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "MessageFormatter", MessageFormatter_methods);
    // Has to precede registration, which copies ce.
    ce.create_object = msgformat_create_object;
    MessageFormatter_ce_ptr = zend_register_internal_class(&ce);

    // The copy comes first, or it would wipe out the three settings below.
    memcpy(&MessageFormatter_handlers, zend_get_std_object_handlers(), sizeof MessageFormatter_handlers);
    MessageFormatter_handlers.offset = XtOffsetOf(MessageFormatter_object, zo);
    MessageFormatter_handlers.free_obj = msgformat_free_object;
    // Without this handler the engine refuses to clone; a plain copy would leave two objects
    // releasing the same mf_data.
    MessageFormatter_handlers.clone_obj = nullptr;
    // The null scope makes these global functions, and MODULE_PERSISTENT keeps them across
    // requests.
    zend_register_functions(nullptr, msgformat_functions, nullptr, MODULE_PERSISTENT);
}
