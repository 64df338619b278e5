/* Engine value model: the tagged value, counted headers, strings, arrays, objects,
 * references and resources, with the accessor and setter macros extensions use.
 * Usable from C and C++; every function symbol has C linkage. */
#ifndef ZEND_TYPES_H
#define ZEND_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <inttypes.h>
#include <string.h>

#ifdef __cplusplus
// This opens a brace that END_EXTERN_C() must close, so the two belong in pairs at file scope,
// around declarations and not around #include lines.
#define BEGIN_EXTERN_C() extern "C" {
#define END_EXTERN_C() }
#else
// In C the pair expands to nothing, so headers can write it without testing the language
// themselves.
#define BEGIN_EXTERN_C()
#define END_EXTERN_C()
#endif

// What modules may call carries ZEND_API; a declaration without it is the engine's own and
// stays hidden in the engine library.
#define ZEND_API __attribute__((visibility("default")))
// This has the same expansion as ZEND_API: the symbol stays visible even when the library is built
// with hidden visibility by default.
#define ZEND_DLEXPORT __attribute__((visibility("default")))
#define ZEND_FASTCALL
// The macro includes the inline keyword but not static. A helper defined in a header should add
// static, because in C a plain inline definition supplies no external symbol to link against.
#define zend_always_inline inline __attribute__((always_inline))
#define zend_never_inline __attribute__((noinline))
#define ZEND_NORETURN __attribute__((noreturn))
// The double negation reduces any nonzero condition to 1 so that it can match the hint. A flag
// test yielding 4 would otherwise never equal the expected 1. The result is therefore 0 or 1, not
// the original value.
#define EXPECTED(c) __builtin_expect(!!(c), 1)
#define UNEXPECTED(c) __builtin_expect(!!(c), 0)
// Both positions count from 1: idx is the format string and first is the first argument checked
// against it. A function taking a va_list passes 0 for first.
#define ZEND_ATTRIBUTE_FORMAT(type, idx, first) __attribute__((format(type, idx, first)))
// The condition is dropped without being evaluated, so it must not contain a call or an assignment
// that the program depends on.
#define ZEND_ASSERT(c) ((void)0)
// Subtracting this distance from a pointer to an embedded member gives back the enclosing
// structure, which is how an extension gets from a zend_object to its own data around it.
#define XtOffsetOf(s_type, field) offsetof(s_type, field)
// Expands to two arguments, text and length without the terminator: ZEND_STRL("abc") passes "abc",
// 3. It needs a literal or a char array, since sizeof on a pointer would give the pointer's size.
#define ZEND_STRL(str) (str), (sizeof(str) - 1)
// The length here counts the terminating zero, so "abc" gives 4. Mixing it up with ZEND_STRL
// shifts lengths by one and makes keys differ.
#define ZEND_STRS(str) (str), (sizeof(str))
// The chosen argument is evaluated twice, so MIN(i++, n) may advance i twice. The same holds for
// MAX.
#define MIN(a, b) (((a) < (b)) ? (a) : (b))
#define MAX(a, b) (((a) > (b)) ? (a) : (b))
// Reduces any number to its sign: 12 gives 1, -7 gives -1 and 0 stays 0. It suits comparison
// results, where only the sign matters, and n may be evaluated twice.
#define ZEND_NORMALIZE_BOOL(n) ((n) > 0 ? 1 : (((n) < 0) ? -1 : 0))

/* The integer is pointer-sized, as the engine has it. */
typedef intptr_t zend_long;
// Unsigned arithmetic wraps around instead of being undefined on overflow, which is why hash
// values use this type and not zend_long.
typedef uintptr_t zend_ulong;
typedef intptr_t zend_off_t;
typedef uintptr_t zend_uintptr_t;
typedef intptr_t zend_intptr_t;
// This is a plain byte, not a true boolean: storing 256 leaves 0. Reduce wider values with != 0
// before assigning them.
typedef unsigned char zend_bool;
typedef unsigned char zend_uchar;
// The limits follow the pointer width, so code that checks for overflow must use these names and
// not fixed 64-bit constants.
#define ZEND_LONG_MAX INTPTR_MAX
#define ZEND_LONG_MIN INTPTR_MIN
#define ZEND_ULONG_MAX UINTPTR_MAX
// The compiler predefines this value as a macro, so it can be tested in #if, where sizeof is not
// available.
#define SIZEOF_ZEND_LONG __SIZEOF_POINTER__
#define ZEND_LONG_FMT "%" PRIdPTR
#define ZEND_ULONG_FMT "%" PRIuPTR
// Unlike ZEND_LONG_FMT this has no percent sign, which leaves room for flags and width, as in
// "%05" ZEND_LONG_FMT_SPEC.
#define ZEND_LONG_FMT_SPEC PRIdPTR
#define ZEND_DOUBLE_MAX_LENGTH 1080
// Twenty characters fit the longest 64-bit value, -9223372036854775808, with its sign. The
// terminating zero is not counted, so a text buffer needs one byte more.
#define MAX_LENGTH_OF_LONG 20
#define ZEND_SIZE_MAX SIZE_MAX

// Success is zero, so a bare if (result) is taken on failure. Compare with SUCCESS or FAILURE by
// name.
typedef enum { SUCCESS = 0, FAILURE = -1 } ZEND_RESULT_CODE;

typedef struct _zval_struct zval;
typedef struct _zend_refcounted zend_refcounted;
typedef struct _zend_string zend_string;
typedef struct _zend_array zend_array;
// This is a second name for the same structure as zend_array, so pointers of the two types mix
// without a cast.
typedef struct _zend_array HashTable;
typedef struct _zend_object zend_object;
typedef struct _zend_resource zend_resource;
typedef struct _zend_reference zend_reference;
typedef struct _zend_class_entry zend_class_entry;
typedef union _zend_function zend_function;
typedef struct _zend_execute_data zend_execute_data;
typedef struct _zend_object_handlers zend_object_handlers;
typedef struct _zend_object_iterator zend_object_iterator;
// The callback gets the address of the slot, not the payload. For a table whose slots hold raw
// pointers, the callback reads the pointer with Z_PTR_P(pDest).
typedef void (*dtor_func_t)(zval *pDest);
typedef void (*copy_ctor_func_t)(zval *pElement);
typedef int (*compare_func_t)(const void *, const void *);
typedef void (*swap_func_t)(void *, void *);
typedef void (*sort_func_t)(void *, size_t, size_t, compare_func_t, swap_func_t);

// The members overlap, and nothing here tells which one is live: only the type tag in the
// enclosing zval does. Reading a member that does not match the tag reinterprets the bytes, for
// instance an integer as an address.
typedef union _zend_value {
    zend_long lval;
    double dval;
    zend_refcounted *counted;
    zend_string *str;
    zend_array *arr;
    zend_object *obj;
    zend_resource *res;
    zend_reference *ref;
    void *ptr;
    zend_class_entry *ce;
    zend_function *func;
    zval *zv;
    // The two words together span all eight bytes of the union, so a value can be moved as raw
    // halves whichever member is live.
    struct {
        uint32_t w1;
        uint32_t w2;
    } ww;
} zend_value;

// A zval is 16 bytes: 8 of payload, 4 of type information and 4 of auxiliary data. It may own one
// count on a heap structure, but nothing releases that automatically, so overwriting a zval
// without first giving up its old value leaks it.
struct _zval_struct {
    zend_value value;
    // The four bytes and type_info are two views of one word. The setters write the whole word, so
    // stale flags cannot survive a type change. The combined constants put the flags at bit 8,
    // which matches the second byte, type_flags, on little-endian targets.
    union {
        struct {
            zend_uchar type;
            zend_uchar type_flags;
            zend_uchar const_flags;
            zend_uchar reserved;
        } v;
        uint32_t type_info;
    } u1;
    // This word belongs to whatever container or loop holds the zval and is no part of the value.
    // The copy macros below leave it alone, so storing a new value in a slot keeps, for example,
    // the slot's next link.
    union {
        uint32_t next;
        uint32_t num_args;
        uint32_t fe_pos;
        uint32_t fe_iter_idx;
        uint32_t extra;
    } u2;
};

// Each counted structure below has this header as its first member. That shared position lets the
// counted member of zend_value reach the count without knowing the concrete type, so the header
// must stay first and keep its layout.
typedef struct _zend_refcounted_h {
    uint32_t refcount;
    union {
        struct {
            zend_uchar type;
            zend_uchar flags;
            uint16_t gc_info;
        } v;
        uint32_t type_info;
    } u;
} zend_refcounted_h;

struct _zend_refcounted {
    zend_refcounted_h gc;
};

// The characters are stored in the same allocation as the header, starting at val, and the
// declared size of 1 is only a placeholder. On a 64-bit target val begins at byte 24 while sizeof
// is 32 through padding, so allocation sizes must come from the offset of val plus the length and
// terminator.
struct _zend_string {
    zend_refcounted_h gc;
    zend_ulong h;
    size_t len;
    char val[1];
};

// The value comes first, so the address of a bucket is also the address of its zval. In the
// engine's hash tables a null key marks an integer index, which h then holds; otherwise h is the
// hash of key.
typedef struct _Bucket {
    zval val;
    zend_ulong h;
    zend_string *key;
} Bucket;

// Deleting leaves an IS_UNDEF hole in arData, so nNumUsed can exceed nNumOfElements. A walk must
// run to nNumUsed and skip undefined slots, while nNumOfElements is the count of live entries:
// after adding three and deleting the middle one, they are 3 and 2.
struct _zend_array {
    zend_refcounted_h gc;
    union {
        struct {
            zend_uchar flags;
            zend_uchar nApplyCount;
            zend_uchar nIteratorsCount;
            zend_uchar consistency;
        } v;
        uint32_t flags;
    } u;
    uint32_t nTableMask;
    Bucket *arData;
    uint32_t nNumUsed;
    uint32_t nNumOfElements;
    uint32_t nTableSize;
    uint32_t nInternalPointer;
    zend_long nNextFreeElement;
    dtor_func_t pDestructor;
};

typedef uint32_t HashPosition;

// The property slots run on past the declared single element, so the object's allocation is sized
// for its class. A structure that embeds zend_object must therefore place it last, or the slots
// would overlap the fields after it.
struct _zend_object {
    zend_refcounted_h gc;
    uint32_t handle;
    zend_class_entry *ce;
    const zend_object_handlers *handlers;
    HashTable *properties;
    zval properties_table[1];
};

// The type number tells what ptr refers to, so check it before casting ptr.
struct _zend_resource {
    zend_refcounted_h gc;
    int handle;
    int type;
    void *ptr;
};

// Variables bound by reference each hold a zval pointing here and share the one val. A write
// through any of them is seen by all, and the count tracks the holders of this shell, not of the
// value inside it.
struct _zend_reference {
    zend_refcounted_h gc;
    zval val;
};

/* Value types */
#define IS_UNDEF 0
// The order carries meaning: undefined, null and false lie below true, so a single test such as
// type <= IS_FALSE covers all three. The two booleans are separate tags without a payload.
#define IS_NULL 1
#define IS_FALSE 2
#define IS_TRUE 3
#define IS_LONG 4
#define IS_DOUBLE 5
#define IS_STRING 6
#define IS_ARRAY 7
#define IS_OBJECT 8
#define IS_RESOURCE 9
#define IS_REFERENCE 10
#define IS_CONSTANT 11
#define IS_CONSTANT_AST 12
// The setters here do not store this tag; ZVAL_BOOL writes IS_FALSE or IS_TRUE. Comparing a zval's
// type with it will not recognise a boolean.
#define _IS_BOOL 13
#define IS_CALLABLE 14
#define IS_INDIRECT 15
#define IS_PTR 17

#define IS_TYPE_CONSTANT (1 << 0)
// This flag, not the type number, decides whether the payload has a count to maintain. Strings
// occur both with and without it.
#define IS_TYPE_REFCOUNTED (1 << 2)
#define IS_TYPE_COPYABLE (1 << 4)

// An interned string has the ordinary string tag but no flags, so the counting macros pass over
// it.
#define IS_INTERNED_STRING_EX IS_STRING
// Tag and flags are merged into one word for a single store: 6 | ((4 | 16) << 8) is 0x1406, which
// reads back as type 6 and flags 0x14.
#define IS_STRING_EX (IS_STRING | ((IS_TYPE_REFCOUNTED | IS_TYPE_COPYABLE) << 8))
#define IS_ARRAY_EX (IS_ARRAY | ((IS_TYPE_REFCOUNTED | IS_TYPE_COPYABLE) << 8))
// Objects lack the copyable flag, giving 0x0408, because copying the value shares the same object
// instead of duplicating it.
#define IS_OBJECT_EX (IS_OBJECT | (IS_TYPE_REFCOUNTED << 8))
#define IS_RESOURCE_EX (IS_RESOURCE | (IS_TYPE_REFCOUNTED << 8))
#define IS_REFERENCE_EX (IS_REFERENCE | (IS_TYPE_REFCOUNTED << 8))

/* Flags in the counted header */
#define IS_STR_PERSISTENT (1 << 0)
#define IS_STR_INTERNED (1 << 1)
// This is the same bit as IS_STR_INTERNED. Header flags are read according to the structure's
// type, so establish the type before testing them.
#define IS_ARRAY_IMMUTABLE (1 << 1)
#define IS_OBJ_DESTRUCTOR_CALLED (1 << 3)
#define IS_OBJ_FREE_CALLED (1 << 4)

// This expands to an assignable field and works on any structure with a gc member, which is why
// the macros below can change the count through it.
#define GC_REFCOUNT(p) (p)->gc.refcount
#define GC_TYPE(p) (p)->gc.u.v.type
#define GC_FLAGS(p) (p)->gc.u.v.flags
#define GC_TYPE_INFO(p) (p)->gc.u.type_info
#define GC_ADDREF(p) (++GC_REFCOUNT(p))
// The result is the count after the decrement, so comparing it with 0 detects the last holder.
// Nothing is freed here; that remains the caller's task.
#define GC_DELREF(p) (--GC_REFCOUNT(p))
#define GC_SET_REFCOUNT(p, rc) (GC_REFCOUNT(p) = (rc))

#define Z_TYPE(zval) (zval).u1.v.type
#define Z_TYPE_P(zval_p) Z_TYPE(*(zval_p))
#define Z_TYPE_FLAGS(zval) (zval).u1.v.type_flags
#define Z_TYPE_FLAGS_P(zval_p) Z_TYPE_FLAGS(*(zval_p))
// Includes the flags as well as the tag. A counted string gives 0x1406, so comparing this with
// IS_STRING matches only interned strings; use Z_TYPE to test the type.
#define Z_TYPE_INFO(zval) (zval).u1.type_info
#define Z_TYPE_INFO_P(zval_p) Z_TYPE_INFO(*(zval_p))
#define Z_NEXT(zval) (zval).u2.next
#define Z_NEXT_P(zval_p) Z_NEXT(*(zval_p))
#define Z_EXTRA(zval) (zval).u2.extra
// Valid only when Z_REFCOUNTED holds. For an integer or a double the same bytes are a number and
// would be followed as an address.
#define Z_COUNTED(zval) (zval).value.counted
#define Z_COUNTED_P(zval_p) Z_COUNTED(*(zval_p))
// Looks at the flag in the zval itself and never touches the payload, so it can be asked of any
// initialised zval, including null and integers.
#define Z_REFCOUNTED(zval) ((Z_TYPE_FLAGS(zval) & IS_TYPE_REFCOUNTED) != 0)
#define Z_REFCOUNTED_P(zval_p) Z_REFCOUNTED(*(zval_p))
#define Z_REFCOUNT(z) GC_REFCOUNT(Z_COUNTED(z))
#define Z_REFCOUNT_P(pz) Z_REFCOUNT(*(pz))
#define Z_ADDREF(z) GC_ADDREF(Z_COUNTED(z))
#define Z_ADDREF_P(pz) Z_ADDREF(*(pz))
#define Z_DELREF(z) GC_DELREF(Z_COUNTED(z))
#define Z_DELREF_P(pz) Z_DELREF(*(pz))
#define Z_SET_REFCOUNT_P(pz, rc) (Z_REFCOUNT_P(pz) = (rc))
// Counts only when there is something to count, so it suits values of unknown type. The argument
// is expanded more than once and should have no side effects.
#define Z_TRY_ADDREF(z)                                                                                      \
    do {                                                                                                     \
        if (Z_REFCOUNTED(z)) {                                                                               \
            Z_ADDREF(z);                                                                                     \
        }                                                                                                    \
    } while (0)
#define Z_TRY_ADDREF_P(pz) Z_TRY_ADDREF(*(pz))
// Drops a count without destroying anything at zero. Use it only where another holder is known to
// remain, or the payload is left unreachable with a count of 0.
#define Z_TRY_DELREF(z)                                                                                      \
    do {                                                                                                     \
        if (Z_REFCOUNTED(z)) {                                                                               \
            Z_DELREF(z);                                                                                     \
        }                                                                                                    \
    } while (0)
#define Z_TRY_DELREF_P(pz) Z_TRY_DELREF(*(pz))
// Reads the type recorded in the heap header, not the tag in the zval, so the value must be
// counted.
#define Z_GC_TYPE_P(pz) GC_TYPE(Z_COUNTED_P(pz))

#define Z_ISUNDEF(zval) (Z_TYPE(zval) == IS_UNDEF)
#define Z_ISUNDEF_P(zval_p) Z_ISUNDEF(*(zval_p))
#define Z_ISNULL(zval) (Z_TYPE(zval) == IS_NULL)
#define Z_ISNULL_P(zval_p) Z_ISNULL(*(zval_p))
#define Z_ISREF(zval) (Z_TYPE(zval) == IS_REFERENCE)
#define Z_ISREF_P(zval_p) Z_ISREF(*(zval_p))

#define Z_LVAL(zval) (zval).value.lval
#define Z_LVAL_P(zval_p) Z_LVAL(*(zval_p))
#define Z_DVAL(zval) (zval).value.dval
#define Z_DVAL_P(zval_p) Z_DVAL(*(zval_p))
#define Z_STR(zval) (zval).value.str
#define Z_STR_P(zval_p) Z_STR(*(zval_p))
#define Z_STRVAL(zval) ZSTR_VAL(Z_STR(zval))
#define Z_STRVAL_P(zval_p) Z_STRVAL(*(zval_p))
#define Z_STRLEN(zval) ZSTR_LEN(Z_STR(zval))
#define Z_STRLEN_P(zval_p) Z_STRLEN(*(zval_p))
#define Z_STRHASH(zval) ZSTR_HASH(Z_STR(zval))
#define Z_ARR(zval) (zval).value.arr
#define Z_ARR_P(zval_p) Z_ARR(*(zval_p))
#define Z_ARRVAL(zval) Z_ARR(zval)
#define Z_ARRVAL_P(zval_p) Z_ARRVAL(*(zval_p))
#define Z_OBJ(zval) (zval).value.obj
#define Z_OBJ_P(zval_p) Z_OBJ(*(zval_p))
// Behaviour is looked up through the object's own table, so objects of different kinds can answer
// the same operation differently. The value must already be known to be an object.
#define Z_OBJ_HT(zval) Z_OBJ(zval)->handlers
#define Z_OBJ_HT_P(zval_p) Z_OBJ_HT(*(zval_p))
#define Z_OBJ_HANDLER(zval, hf) Z_OBJ_HT((zval))->hf
#define Z_OBJ_HANDLER_P(zv_p, hf) Z_OBJ_HANDLER(*(zv_p), hf)
#define Z_OBJ_HANDLE(zval) (Z_OBJ((zval)))->handle
#define Z_OBJ_HANDLE_P(zval_p) Z_OBJ_HANDLE(*(zval_p))
#define Z_OBJCE(zval) (Z_OBJ(zval)->ce)
#define Z_OBJCE_P(zval_p) Z_OBJCE(*(zval_p))
// This is a call through the object's handler table, not a field read, and it takes the address of
// its argument. The argument must be a zval variable, and the result is best kept instead of
// repeating the macro.
#define Z_OBJPROP(zval) Z_OBJ_HT((zval))->get_properties(&(zval))
#define Z_OBJPROP_P(zval_p) Z_OBJPROP(*(zval_p))
#define Z_RES(zval) (zval).value.res
#define Z_RES_P(zval_p) Z_RES(*(zval_p))
#define Z_RES_HANDLE(zval) Z_RES(zval)->handle
#define Z_RES_HANDLE_P(zval_p) Z_RES_HANDLE(*(zval_p))
#define Z_RES_TYPE(zval) Z_RES(zval)->type
#define Z_RES_TYPE_P(zval_p) Z_RES_TYPE(*(zval_p))
#define Z_RES_VAL(zval) Z_RES(zval)->ptr
#define Z_RES_VAL_P(zval_p) Z_RES_VAL(*(zval_p))
#define Z_REF(zval) (zval).value.ref
#define Z_REF_P(zval_p) Z_REF(*(zval_p))
// Gives the address of the shared value inside the reference. The pointer is good only as long as
// the reference itself is alive.
#define Z_REFVAL(zval) (&Z_REF(zval)->val)
#define Z_REFVAL_P(zval_p) Z_REFVAL(*(zval_p))
// Names another zval stored elsewhere, so a reader has to follow it to reach the actual value.
#define Z_INDIRECT(zval) (zval).value.zv
#define Z_INDIRECT_P(zval_p) Z_INDIRECT(*(zval_p))
#define Z_PTR(zval) (zval).value.ptr
#define Z_PTR_P(zval_p) Z_PTR(*(zval_p))
#define Z_CE(zval) (zval).value.ce
#define Z_CE_P(zval_p) Z_CE(*(zval_p))
#define Z_FUNC(zval) (zval).value.func
#define Z_FUNC_P(zval_p) Z_FUNC(*(zval_p))

// Replaces only the type word: the payload bytes stay behind but no longer mean anything, and a
// counted value held before is not released. The null and boolean setters work the same way.
#define ZVAL_UNDEF(z)                                                                                        \
    do {                                                                                                     \
        Z_TYPE_INFO_P(z) = IS_UNDEF;                                                                         \
    } while (0)
#define ZVAL_NULL(z)                                                                                         \
    do {                                                                                                     \
        Z_TYPE_INFO_P(z) = IS_NULL;                                                                          \
    } while (0)
#define ZVAL_FALSE(z)                                                                                        \
    do {                                                                                                     \
        Z_TYPE_INFO_P(z) = IS_FALSE;                                                                         \
    } while (0)
#define ZVAL_TRUE(z)                                                                                         \
    do {                                                                                                     \
        Z_TYPE_INFO_P(z) = IS_TRUE;                                                                          \
    } while (0)
// Any nonzero b selects true, so 4 and -1 both give IS_TRUE.
#define ZVAL_BOOL(z, b)                                                                                      \
    do {                                                                                                     \
        Z_TYPE_INFO_P(z) = (b) ? IS_TRUE : IS_FALSE;                                                         \
    } while (0)
// The new payload is computed before the type changes, so the argument may read the same zval, as
// in ZVAL_LONG(z, Z_LVAL_P(z) + 1). The local pointer keeps z from being evaluated twice.
#define ZVAL_LONG(z, l)                                                                                      \
    do {                                                                                                     \
        zval *__z = (z);                                                                                     \
        Z_LVAL_P(__z) = (l);                                                                                 \
        Z_TYPE_INFO_P(__z) = IS_LONG;                                                                        \
    } while (0)
// Since the argument is read before the union is overwritten, an integer zval can be converted in
// place: with 5 in z, ZVAL_DOUBLE(z, (double)Z_LVAL_P(z)) leaves 5.0.
#define ZVAL_DOUBLE(z, d)                                                                                    \
    do {                                                                                                     \
        zval *__z = (z);                                                                                     \
        Z_DVAL_P(__z) = (d);                                                                                 \
        Z_TYPE_INFO_P(__z) = IS_DOUBLE;                                                                      \
    } while (0)
// Takes over the caller's count instead of adding one, so the caller must not release s
// afterwards. The interned test picks the type word, which keeps later copies from counting a
// string that is not counted.
#define ZVAL_STR(z, s)                                                                                       \
    do {                                                                                                     \
        zval *__z = (z);                                                                                     \
        zend_string *__s = (s);                                                                              \
        Z_STR_P(__z) = __s;                                                                                  \
        Z_TYPE_INFO_P(__z) = ZSTR_IS_INTERNED(__s) ? IS_INTERNED_STRING_EX : IS_STRING_EX;                   \
    } while (0)
// Skips the test, so the caller must know that s is interned. A counted string stored this way
// would look uncounted, and its count would never be given up through this zval.
#define ZVAL_INTERNED_STR(z, s)                                                                              \
    do {                                                                                                     \
        zval *__z = (z);                                                                                     \
        Z_STR_P(__z) = (s);                                                                                  \
        Z_TYPE_INFO_P(__z) = IS_INTERNED_STRING_EX;                                                          \
    } while (0)
// Meant for a string just created, which cannot be interned. It marks the value as counted
// unconditionally and takes over the creator's count.
#define ZVAL_NEW_STR(z, s)                                                                                   \
    do {                                                                                                     \
        zval *__z = (z);                                                                                     \
        Z_STR_P(__z) = (s);                                                                                  \
        Z_TYPE_INFO_P(__z) = IS_STRING_EX;                                                                   \
    } while (0)
// Leaves the caller's own count in place: a counted string held once goes to 2, and the caller
// still has to release its share. An interned string is stored without touching its header.
#define ZVAL_STR_COPY(z, s)                                                                                  \
    do {                                                                                                     \
        zval *__z = (z);                                                                                     \
        zend_string *__s = (s);                                                                              \
        Z_STR_P(__z) = __s;                                                                                  \
        if (ZSTR_IS_INTERNED(__s)) {                                                                         \
            Z_TYPE_INFO_P(__z) = IS_INTERNED_STRING_EX;                                                      \
        } else {                                                                                             \
            GC_ADDREF(__s);                                                                                  \
            Z_TYPE_INFO_P(__z) = IS_STRING_EX;                                                               \
        }                                                                                                    \
    } while (0)
// Hands the array over without adding a count, and marks it as counted whatever the array's own
// header flags say.
#define ZVAL_ARR(z, a)                                                                                       \
    do {                                                                                                     \
        zval *__z = (z);                                                                                     \
        Z_ARR_P(__z) = (a);                                                                                  \
        Z_TYPE_INFO_P(__z) = IS_ARRAY_EX;                                                                    \
    } while (0)
// Only allocates: the count, the table size and the other fields are still uninitialised, so the
// array must be set up before it is read, copied or destroyed.
#define ZVAL_NEW_ARR(z)                                                                                      \
    do {                                                                                                     \
        zval *__z = (z);                                                                                     \
        zend_array *_arr = (zend_array *)emalloc(sizeof(zend_array));                                        \
        Z_ARR_P(__z) = _arr;                                                                                 \
        Z_TYPE_INFO_P(__z) = IS_ARRAY_EX;                                                                    \
    } while (0)
// No count is added. To store an object that someone else continues to hold, follow this with
// Z_ADDREF_P(z) or copy an existing zval with ZVAL_COPY.
#define ZVAL_OBJ(z, o)                                                                                       \
    do {                                                                                                     \
        zval *__z = (z);                                                                                     \
        Z_OBJ_P(__z) = (o);                                                                                  \
        Z_TYPE_INFO_P(__z) = IS_OBJECT_EX;                                                                   \
    } while (0)
#define ZVAL_RES(z, r)                                                                                       \
    do {                                                                                                     \
        zval *__z = (z);                                                                                     \
        Z_RES_P(__z) = (r);                                                                                  \
        Z_TYPE_INFO_P(__z) = IS_RESOURCE_EX;                                                                 \
    } while (0)
// Stores a holder of an existing reference without counting it, so the caller supplies the count
// that z now owns.
#define ZVAL_REF(z, r)                                                                                       \
    do {                                                                                                     \
        zval *__z = (z);                                                                                     \
        Z_REF_P(__z) = (r);                                                                                  \
        Z_TYPE_INFO_P(__z) = IS_REFERENCE_EX;                                                                \
    } while (0)
// The count of 1 stands for z itself. The inner val is not initialised and must be filled in
// before anything reads or destroys the reference.
#define ZVAL_NEW_EMPTY_REF(z)                                                                                \
    do {                                                                                                     \
        zend_reference *_ref = (zend_reference *)emalloc(sizeof(zend_reference));                            \
        GC_REFCOUNT(_ref) = 1;                                                                               \
        GC_TYPE_INFO(_ref) = IS_REFERENCE;                                                                   \
        Z_REF_P(z) = _ref;                                                                                   \
        Z_TYPE_INFO_P(z) = IS_REFERENCE_EX;                                                                  \
    } while (0)
// Moves r into a new reference: its count is unchanged, and the reference now owns it. The value
// is copied before z is overwritten, so z and r may be the same zval.
#define ZVAL_NEW_REF(z, r)                                                                                   \
    do {                                                                                                     \
        zend_reference *_ref = (zend_reference *)emalloc(sizeof(zend_reference));                            \
        GC_REFCOUNT(_ref) = 1;                                                                               \
        GC_TYPE_INFO(_ref) = IS_REFERENCE;                                                                   \
        ZVAL_COPY_VALUE(&_ref->val, r);                                                                      \
        Z_REF_P(z) = _ref;                                                                                   \
        Z_TYPE_INFO_P(z) = IS_REFERENCE_EX;                                                                  \
    } while (0)
// Wraps the value in place, relying on ZVAL_NEW_REF reading its source first. A zval holding 5
// becomes a reference with count 1 whose val is 5; one that is already a reference is left as it
// is, with no count added.
#define ZVAL_MAKE_REF(zv)                                                                                    \
    do {                                                                                                     \
        zval *__zv = (zv);                                                                                   \
        if (!Z_ISREF_P(__zv)) {                                                                              \
            ZVAL_NEW_REF(__zv, __zv);                                                                        \
        }                                                                                                    \
    } while (0)
// Stores a borrowed address. The type has no counted flag, so copying the zval copies only the
// address, and the target must outlive it.
#define ZVAL_INDIRECT(z, v)                                                                                  \
    do {                                                                                                     \
        Z_INDIRECT_P(z) = (v);                                                                               \
        Z_TYPE_INFO_P(z) = IS_INDIRECT;                                                                      \
    } while (0)
// Wraps a raw pointer that the counting macros ignore. Whoever stores it must arrange for the
// pointed-to data to be released.
#define ZVAL_PTR(z, p)                                                                                       \
    do {                                                                                                     \
        Z_PTR_P(z) = (p);                                                                                    \
        Z_TYPE_INFO_P(z) = IS_PTR;                                                                           \
    } while (0)

// Transfers a value without changing its count, so afterwards only one of the two zvals may be
// treated as the owner. The auxiliary word u2 of the destination keeps its content.
#define ZVAL_COPY_VALUE(z, v)                                                                                \
    do {                                                                                                     \
        zval *_z1 = (z);                                                                                     \
        const zval *_z2 = (v);                                                                               \
        _z1->value = _z2->value;                                                                             \
        Z_TYPE_INFO_P(_z1) = Z_TYPE_INFO_P(_z2);                                                             \
    } while (0)
// Creates a second owner: a counted payload held once goes to 2, and both zvals must be released
// in time. The destination's previous value is overwritten, not released.
#define ZVAL_COPY(z, v)                                                                                      \
    do {                                                                                                     \
        zval *_z1 = (z);                                                                                     \
        const zval *_z2 = (v);                                                                               \
        _z1->value = _z2->value;                                                                             \
        Z_TYPE_INFO_P(_z1) = Z_TYPE_INFO_P(_z2);                                                             \
        if (Z_REFCOUNTED_P(_z1)) {                                                                           \
            GC_ADDREF(Z_COUNTED_P(_z1));                                                                     \
        }                                                                                                    \
    } while (0)
// Only an array gets a separate copy; everything else is shared with an added count. A reference
// to an array counts as a reference here, so the array inside it remains shared. The locals have
// their own names because ZVAL_COPY declares _z1 and _z2, and passing those in would initialise
// them from themselves.
#define ZVAL_DUP(z, v)                                                                                       \
    do {                                                                                                     \
        zval *_zd1 = (z);                                                                                    \
        const zval *_zd2 = (v);                                                                              \
        if (Z_TYPE_P(_zd2) == IS_ARRAY) {                                                                    \
            ZVAL_ARR(_zd1, zend_array_dup(Z_ARR_P(_zd2)));                                                   \
        } else {                                                                                             \
            ZVAL_COPY(_zd1, _zd2);                                                                           \
        }                                                                                                    \
    } while (0)
// Reassigns the caller's pointer, so z must be a modifiable variable and not an expression like
// &x. It goes one level down and changes no counts, so the pointer still relies on the reference
// staying alive.
#define ZVAL_DEREF(z)                                                                                        \
    do {                                                                                                     \
        if (Z_ISREF_P(z)) {                                                                                  \
            (z) = Z_REFVAL_P(z);                                                                             \
        }                                                                                                    \
    } while (0)
#define ZVAL_OPT_DEREF(z) ZVAL_DEREF(z)
// The count is added to the inner value, not to the reference, so the copy survives when the
// reference goes away. The cast drops const only to move the local pointer; the source zval is not
// written.
#define ZVAL_COPY_DEREF(z, v)                                                                                \
    do {                                                                                                     \
        zval *_z3 = (zval *)(v);                                                                             \
        if (Z_ISREF_P(_z3)) {                                                                                \
            _z3 = Z_REFVAL_P(_z3);                                                                           \
        }                                                                                                    \
        ZVAL_COPY(z, _z3);                                                                                   \
    } while (0)
// Frees the shell without looking at its count, so z must be a reference and its only holder. The
// value is copied out first because it lives inside the memory being freed, and its count moves
// along unchanged.
#define ZVAL_UNREF(z)                                                                                        \
    do {                                                                                                     \
        zval *_z = (z);                                                                                      \
        zend_reference *ref = Z_REF_P(_z);                                                                   \
        ZVAL_COPY_VALUE(_z, &ref->val);                                                                      \
        efree(ref);                                                                                          \
    } while (0)

// Call this before writing to an array so that other holders do not see the change. With a count
// of 3, zv gets its own duplicate and the old array drops to 2; since the count was above 1 it
// cannot reach 0 here. With a count of 1 the array is kept and written in place. The value must
// already be an array.
#define SEPARATE_ARRAY(zv)                                                                                   \
    do {                                                                                                     \
        zval *_sa_zv = (zv);                                                                                 \
        zend_array *_sa_arr = Z_ARR_P(_sa_zv);                                                               \
        if (GC_REFCOUNT(_sa_arr) > 1) {                                                                      \
            ZVAL_ARR(_sa_zv, zend_array_dup(_sa_arr));                                                       \
            GC_DELREF(_sa_arr);                                                                              \
        }                                                                                                    \
    } while (0)
// A reference has its own type, so it passes through untouched even when it contains an array. The
// argument is expanded repeatedly and should have no side effects.
#define SEPARATE_ZVAL_NOREF(zv)                                                                              \
    do {                                                                                                     \
        if (Z_TYPE_P(zv) == IS_ARRAY) {                                                                      \
            SEPARATE_ARRAY(zv);                                                                              \
        }                                                                                                    \
    } while (0)
// Detaches zv from its reference, then from a shared array. The value is copied out before the
// shell may be freed. If zv was the last holder, the inner count moves to it and the array may
// still need separating. If others remain, the value still belongs to them, so zv gets a duplicate
// array or an added count. The break then leaves this macro's own do block, not a loop around the
// call.
#define SEPARATE_ZVAL(zv)                                                                                    \
    do {                                                                                                     \
        zval *_zv = (zv);                                                                                    \
        if (Z_ISREF_P(_zv)) {                                                                                \
            zend_reference *_r = Z_REF_P(_zv);                                                               \
            ZVAL_COPY_VALUE(_zv, &_r->val);                                                                  \
            if (GC_DELREF(_r) == 0) {                                                                        \
                efree(_r);                                                                                   \
            } else if (Z_TYPE_P(_zv) == IS_ARRAY) {                                                          \
                ZVAL_ARR(_zv, zend_array_dup(Z_ARR_P(_zv)));                                                 \
                break;                                                                                       \
            } else {                                                                                         \
                Z_TRY_ADDREF_P(_zv);                                                                         \
                break;                                                                                       \
            }                                                                                                \
        }                                                                                                    \
        if (Z_TYPE_P(_zv) == IS_ARRAY) {                                                                     \
            SEPARATE_ARRAY(_zv);                                                                             \
        }                                                                                                    \
    } while (0)
// A reference is meant to stay shared here, so writing through it afterwards changes the value for
// its other holders too.
#define SEPARATE_ZVAL_IF_NOT_REF(zv) SEPARATE_ZVAL_NOREF(zv)

#endif
