// Registration and object handling of Transliterator: creation, release, clone, the read-only id
// property, and the shared construction routines.
#include "transliterator_class.h"

#include <cstring>

#include "intl_convert.h"
#include "intl_handler.h"

// Registers the script class Transliterator, whose objects each own at most one ICU handle and
// show its id as a property. Creation and cloning both obtain a handle and pass it to
// transliterator_object_construct, which stores it and fills in the id;
// transliterator_object_destroy is the counterpart that closes it. Custom property handlers keep
// outside code from changing the id while the class's own update gets through. Registration must
// run before anything else here, because it sets the class entry and fills the handler table that
// new objects point to. Errors are kept per object and in a global record, which outlives an
// object whose creation failed.
zend_class_entry *Transliterator_ce_ptr = nullptr;

namespace
{

// One table shared by all objects of the class. It is usable only after registration has copied
// the standard handlers into it.
zend_object_handlers Transliterator_handlers;

// Whether member names the id property (a non-string name is compared as its text).
bool is_id_member(zval *member)
{
    // Lengths count as well as bytes, so "idx" does not match, and neither does "ID". Taking
    // strings directly avoids a conversion on the common path.
    if (Z_TYPE_P(member) == IS_STRING) {
        return zend_binary_strcmp("id", sizeof("id") - 1, Z_STRVAL_P(member), Z_STRLEN_P(member)) == 0;
    }
    // The conversion returns a reference that belongs to this function, so it is released once the
    // comparison is done.
    zend_string *name = zval_get_string(member);
    bool is_id = zend_binary_strcmp("id", sizeof("id") - 1, ZSTR_VAL(name), ZSTR_LEN(name)) == 0;
    zend_string_release(name);
    return is_id;
}

// Writes from anywhere but the class's own code are refused.
bool in_transliterator_scope()
{
    // The engine's internal property updates set fake_scope to the class they act for, which is
    // how the id written during construction gets through. Otherwise the class of the running code
    // decides. The match is exact, so code in a subclass counts as outside.
    zend_class_entry *scope = EG(fake_scope) ? EG(fake_scope) : zend_get_executed_scope();
    return scope == Transliterator_ce_ptr;
}

zend_object *Transliterator_object_create(zend_class_entry *ce)
{
    // The property slots of the class follow the embedded zend_object in the same block, so the
    // allocation adds their size.
    auto *intern = static_cast<Transliterator_object *>(
        ecalloc(1, sizeof(Transliterator_object) + zend_object_properties_size(ce)));
    zend_object_std_init(&intern->zo, ce);
    object_properties_init(&intern->zo, ce);
    intl_error_init(&intern->err);
    // A null handle is the mark of an unconstructed object, and it stays until
    // transliterator_object_construct stores one.
    intern->utrans = nullptr;
    intern->zo.handlers = &Transliterator_handlers;
    return &intern->zo;
}

void Transliterator_objects_free(zend_object *object)
{
    // Releases the properties and the handle but not the block itself, which the engine frees
    // afterwards using the offset in the handler table.
    Transliterator_object *to = php_intl_transliterator_fetch_object(object);
    zend_object_std_dtor(&to->zo);
    transliterator_object_destroy(to);
}

zend_object *Transliterator_clone_obj(zval *object)
{
    // ICU's status is collected in the original's error record, so that record and the global one
    // are cleared first; ICU functions do nothing when handed a status that already shows failure.
    Transliterator_object *to_orig = Z_INTL_TRANSLITERATOR_P(object);
    intl_error_reset(nullptr);
    intl_error_reset(&to_orig->err);

    // Uses the class of the original object, so a clone of a subclass instance keeps its class.
    zend_object *ret_val = Transliterator_object_create(Z_OBJCE_P(object));
    Transliterator_object *to_new = php_intl_transliterator_fetch_object(ret_val);
    zend_objects_clone_members(&to_new->zo, &to_orig->zo);

    // There is no handle to copy, so the result is a second unconstructed object that still has
    // the copied properties.
    if (!to_orig->utrans) {
        php_error_docref(nullptr, E_WARNING, "Cloning unconstructed transliterator.");
        return ret_val;
    }

    UTransliterator *utrans = utrans_clone(to_orig->utrans, &to_orig->err.code);
    if (U_SUCCESS(to_orig->err.code)) {
        zval tempz;
        // Wraps the new object without adding a reference, so this zval must not be destroyed.
        ZVAL_OBJ(&tempz, ret_val);
        // From here the new object owns the handle, even if setting the id fails.
        transliterator_object_construct(&tempz, utrans, &to_orig->err.code);
        if (U_SUCCESS(to_orig->err.code)) {
            return ret_val;
        }
    } else if (utrans) {
        // A handle that comes with a failure is not the clone's and must not leak.
        utrans_close(utrans);
    }

    // Reached with a handle only when construction stored it and then failed on the id. Closing it
    // leaves the new object unconstructed.
    if (to_new->utrans) {
        transliterator_object_destroy(to_new);
    }
    intl_error_set_code(nullptr, to_orig->err.code);
    intl_errors_set_custom_msg(&to_orig->err, "Could not clone transliterator", 0);
    zend_string *err_msg = intl_error_get_message(&to_orig->err);
    // The message is passed as an argument and not as the format, so a percent sign in it is
    // harmless. The object is still returned, because the handler has to return one even with an
    // exception pending.
    zend_throw_error(nullptr, "%s", ZSTR_VAL(err_msg));
    zend_string_release(err_msg);
    return ret_val;
}

zval *Transliterator_get_property_ptr_ptr(zval *object, zval *member, int type, void **cache_slot)
{
    // No direct pointer to id: writes must come through the write handler's check.
    if (is_id_member(member)) {
        // A null answer sends the engine to the read and write handlers instead, so a compound
        // assignment to id ends in the write check.
        return nullptr;
    }
    return zend_std_get_property_ptr_ptr(object, member, type, cache_slot);
}

zval *Transliterator_read_property(zval *object, zval *member, int type, void **cache_slot, zval *rv)
{
    // Plain reads and isset-style reads pass. Other fetch types ask for something to modify, as
    // when taking a reference, and get the engine's shared null value in place of the real id.
    if (type != BP_VAR_R && type != BP_VAR_IS && is_id_member(member)) {
        php_error_docref(nullptr, E_WARNING, "The property \"id\" is read-only");
        return &EG(uninitialized_zval);
    }
    return zend_std_read_property(object, member, type, cache_slot, rv);
}

void Transliterator_write_property(zval *object, zval *member, zval *value, void **cache_slot)
{
    // The id set by transliterator_object_construct passes because zend_update_property runs with
    // this class as the scope.
    if (!in_transliterator_scope() && is_id_member(member)) {
        php_error_docref(nullptr, E_WARNING, "The property \"id\" is read-only");
        return;
    }
    zend_std_write_property(object, member, value, cache_slot);
}

void Transliterator_unset_property(zval *object, zval *member, void **cache_slot)
{
    // Unsetting would take away the read-only id just as a write would.
    if (!in_transliterator_scope() && is_id_member(member)) {
        php_error_docref(nullptr, E_WARNING, "The property \"id\" is read-only");
        return;
    }
    zend_std_unset_property(object, member, cache_slot);
}

// The last number is how many parameters are required, so in the tables below id, rules and
// subject are mandatory and the rest are optional.
ZEND_BEGIN_ARG_INFO_EX(ainfo_trans_void, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(ainfo_trans_create, 0, 0, 1)
ZEND_ARG_INFO(0, id)
ZEND_ARG_INFO(0, direction)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(ainfo_trans_create_from_rules, 0, 0, 1)
ZEND_ARG_INFO(0, rules)
ZEND_ARG_INFO(0, direction)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(ainfo_trans_me_transliterate, 0, 0, 1)
ZEND_ARG_INFO(0, subject)
ZEND_ARG_INFO(0, start)
ZEND_ARG_INFO(0, end)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry Transliterator_class_functions[] = {
    PHP_ME(Transliterator, __construct, ainfo_trans_void, ZEND_ACC_PRIVATE | ZEND_ACC_CTOR | ZEND_ACC_FINAL)
    PHP_ME_MAPPING(create, transliterator_create, ainfo_trans_create, ZEND_ACC_STATIC | ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(createFromRules, transliterator_create_from_rules, ainfo_trans_create_from_rules, ZEND_ACC_STATIC | ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(createInverse, transliterator_create_inverse, ainfo_trans_void, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(listIDs, transliterator_list_ids, ainfo_trans_void, ZEND_ACC_STATIC | ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(transliterate, transliterator_transliterate, ainfo_trans_me_transliterate, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(getErrorCode, transliterator_get_error_code, ainfo_trans_void, ZEND_ACC_PUBLIC)
    PHP_ME_MAPPING(getErrorMessage, transliterator_get_error_message, ainfo_trans_void, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

} // namespace

int transliterator_object_construct(zval *object, UTransliterator *utrans, UErrorCode *status)
{
    Transliterator_object *to = Z_INTL_TRANSLITERATOR_P(object);
    // When status points into this same record, as it does in create_transliterator, the reset
    // clears it too. Callers must therefore check for earlier failures before calling.
    intl_error_reset(&to->err);
    // Ownership moves before the conversion that can fail. After FAILURE the caller must release
    // the object or call transliterator_object_destroy, and must not close the handle itself.
    to->utrans = utrans;

    int32_t ustr_id_len = 0;
    // The returned text belongs to the transliterator and is not freed here.
    const UChar *ustr_id = utrans_getUnicodeID(utrans, &ustr_id_len);
    zend_string *u8str = intl_convert_utf16_to_utf8(ustr_id, ustr_id_len, status);
    if (!u8str) {
        return FAILURE;
    }
    zval tmp;
    ZVAL_NEW_STR(&tmp, u8str);
    zend_update_property(Transliterator_ce_ptr, object, "id", sizeof("id") - 1, &tmp);
    // The property holds its own reference to the string, so the local one is given up.
    zval_ptr_dtor(&tmp);
    return SUCCESS;
}

void transliterator_object_destroy(Transliterator_object *to)
{
    // Clearing the pointer makes a second call harmless, which matters because a failed clone is
    // destroyed once explicitly and again when the engine frees it.
    if (to->utrans) {
        utrans_close(to->utrans);
        to->utrans = nullptr;
    }
    intl_error_reset(&to->err);
}

int create_transliterator(const char *str_id, size_t str_id_len, zend_long direction, zval *object)
{
    intl_error_reset(nullptr);
    // The unsigned cast covers both ends with one comparison: -1 becomes the largest unsigned
    // value and fails, as 2 does, while 0 and 1 pass. On this path object has not been touched
    // yet; later failures leave it undefined.
    if (static_cast<zend_ulong>(direction) > UTRANS_REVERSE) {
        intl_error_set(nullptr, U_ILLEGAL_ARGUMENT_ERROR, "transliterator_create: invalid direction", 0);
        return FAILURE;
    }

    object_init_ex(object, Transliterator_ce_ptr);
    Transliterator_object *to = Z_INTL_TRANSLITERATOR_P(object);
    intl_error_reset(&to->err);

    UChar *ustr_id = nullptr;
    int32_t ustr_id_len = 0;
    intl_convert_utf8_to_utf16(&ustr_id, &ustr_id_len, str_id, str_id_len, &to->err.code);
    if (U_FAILURE(to->err.code)) {
        // The code is copied to the global record before the object goes, since the object's own
        // record is destroyed with it.
        intl_error_set(nullptr, to->err.code, "String conversion of id to UTF-16 failed", 0);
        zval_ptr_dtor(object);
        ZVAL_UNDEF(object);
        return FAILURE;
    }

    UParseError parse_error = UParseError();
    parse_error.offset = -1;
    // The null rules pointer makes ICU look up a registered transliterator by id instead of
    // compiling rules.
    UTransliterator *utrans = utrans_openU(ustr_id, ustr_id_len, static_cast<UTransDirection>(direction),
                                           nullptr, -1, &parse_error, &to->err.code);
    // Freed before the status is examined, so success and failure both release it.
    efree(ustr_id);

    if (U_FAILURE(to->err.code)) {
        if (utrans) {
            utrans_close(utrans);
        }
        intl_error_set_code(nullptr, to->err.code);
        char *buf = nullptr;
        spprintf(&buf, 0, "transliterator_create: unable to open ICU transliterator with id \"%s\"", str_id);
        if (buf) {
            // The final 1 asks for a copy, needed because buf is freed on the next line; the
            // literal messages pass 0.
            intl_error_set_custom_msg(nullptr, buf, 1);
            efree(buf);
        } else {
            intl_error_set_custom_msg(nullptr, "transliterator_create: unable to open ICU transliterator", 0);
        }
        zval_ptr_dtor(object);
        ZVAL_UNDEF(object);
        return FAILURE;
    }

    if (transliterator_object_construct(object, utrans, &to->err.code) == FAILURE) {
        intl_error_set(nullptr, to->err.code, "transliterator_create: internal constructor call failed", 0);
        // The handle is already stored in the object, so releasing the object closes it as well.
        zval_ptr_dtor(object);
        ZVAL_UNDEF(object);
        return FAILURE;
    }
    return SUCCESS;
}

void transliterator_register_Transliterator_class(void)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "Transliterator", Transliterator_class_functions);
    // Must be set before registration, which copies this local entry; the returned pointer refers
    // to the engine's own copy.
    ce.create_object = Transliterator_object_create;
    Transliterator_ce_ptr = zend_register_internal_class(&ce);

    // Starts from the standard behaviour, so handlers that are not replaced below keep working as
    // for ordinary objects.
    memcpy(&Transliterator_handlers, zend_get_std_object_handlers(), sizeof Transliterator_handlers);
    // Tells the engine how far the zend_object lies inside the larger structure, so that it frees
    // the block from its real start.
    Transliterator_handlers.offset = XtOffsetOf(Transliterator_object, zo);
    Transliterator_handlers.free_obj = Transliterator_objects_free;
    Transliterator_handlers.clone_obj = Transliterator_clone_obj;
    Transliterator_handlers.get_property_ptr_ptr = Transliterator_get_property_ptr_ptr;
    Transliterator_handlers.read_property = Transliterator_read_property;
    Transliterator_handlers.write_property = Transliterator_write_property;
    Transliterator_handlers.unset_property = Transliterator_unset_property;

    if (!Transliterator_ce_ptr) {
        zend_error(E_ERROR, "Transliterator: attempt to create properties on a non-registered class.");
        return;
    }
    // Public so that scripts can read it; outside writes are stopped by the handlers, not by
    // visibility. It stays null on an object that was never constructed.
    zend_declare_property_null(Transliterator_ce_ptr, "id", sizeof("id") - 1, ZEND_ACC_PUBLIC);
}
