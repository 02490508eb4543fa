"""Math value classes and the axis and quaternion functions."""

import pytest

import kiv_py_sdk as sdk
from conftest import doc_body, f32

VECTORS = [
    ("uint2", 2, int),
    ("uint3", 3, int),
    ("uint4", 4, int),
    ("float2", 2, float),
    ("float3", 3, float),
    ("float4", 4, float),
    ("quaternion", 4, float),
]
NAMES = "xyzw"


@pytest.mark.parametrize("name,n,kind", VECTORS)
def test_defaults_length_and_indexing(name, n, kind):
    cls = getattr(sdk, name)
    v = cls()
    expected = (0, 0, 0, 1) if name == "quaternion" else (0,) * n
    assert tuple(v) == expected
    assert all(type(c) is kind for c in v)
    assert len(v) == n
    values = [kind(i + 1) for i in range(n)]
    v = cls(*values)
    assert [v[i] for i in range(n)] == values
    assert [getattr(v, NAMES[i]) for i in range(n)] == values
    # Memory order: index 3 of a quaternion is the scalar w.
    with pytest.raises(IndexError) as err:
        v[n]
    assert str(err.value) == ""
    with pytest.raises(IndexError):
        v[n] = kind(1)
    with pytest.raises(TypeError):
        v[-1]
    # The value converts before the index is looked at.
    with pytest.raises(TypeError):
        v[n + 5] = "a"
    v[0] = kind(9)
    assert v.x == 9
    # Keyword construction, wrong arity.
    assert tuple(cls(**{NAMES[i]: values[i] for i in range(n)})) == tuple(values)
    with pytest.raises(TypeError):
        cls(*values[:-1])
    with pytest.raises(TypeError):
        cls(*values, kind(1))
    with pytest.raises(AttributeError):
        v.q = 1


@pytest.mark.parametrize(
    "value,text",
    [
        (lambda: sdk.float2(1, 2), "float2(1.000000, 2.000000)"),
        (lambda: sdk.float3(0.1, -0.5, 1234.5), "float3(0.100000, -0.500000, 1234.500000)"),
        (lambda: sdk.float4(-0.0, 0, 1e-7, 3e38), f"float4(-0.000000, 0.000000, 0.000000, {f32(3e38):f})"),
        (lambda: sdk.uint3(), "uint3(0, 0, 0)"),
        (lambda: sdk.uint4(1, 2, 3, 4294967295), "uint4(1, 2, 3, 4294967295)"),
        (lambda: sdk.quaternion(), "quaternion(0.000000, 0.000000, 0.000000, 1.000000)"),
        (lambda: sdk.quaternion_conjugate(sdk.quaternion()),
         "quaternion(-0.000000, -0.000000, -0.000000, 1.000000)"),
    ],
)
def test_repr(value, text):
    assert repr(value()) == text


def test_float_components_are_single_precision():
    v = sdk.float2(0.1, 0)
    assert v.x == f32(0.1) and v.x != 0.1
    v.x = 3
    assert v.x == 3.0 and type(v.x) is float
    with pytest.raises(TypeError):
        v.y = "1"


@pytest.mark.parametrize("value,accepted", [(2**32 - 1, True), (0, True), (-1, False), (2**32, False), (1.0, False)])
def test_uint_components_range(value, accepted):
    v = sdk.uint2()
    if accepted:
        v.x = value
        v[1] = value
        assert tuple(v) == (value, value)
    else:
        with pytest.raises(TypeError):
            v.x = value
        with pytest.raises(TypeError):
            sdk.uint2(value, 0)
        assert tuple(v) == (0, 0)


def test_value_semantics_identity_and_no_conversions():
    a, b = sdk.float3(1, 2, 3), sdk.float3(1, 2, 3)
    assert a != b and a == a
    assert hash(a) != hash(b)
    x, y, z = a
    assert (x, y, z) == (1.0, 2.0, 3.0)
    q = sdk.quaternion(1, 2, 3, 4)
    assert q[3] == 4.0 and q.w == 4.0  # stored without normalisation
    with pytest.raises(TypeError):
        sdk.float3((1, 2, 3))


def test_subclassable_without_dict_or_weakref():
    import weakref

    class Point(sdk.float3):
        __slots__ = ()

    p = Point(1, 2, 3)
    assert tuple(p) == (1.0, 2.0, 3.0)
    with pytest.raises(TypeError):
        weakref.ref(sdk.float3())
    assert not hasattr(sdk.float3(), "__dict__")


@pytest.mark.parametrize(
    "func,arg,expected",
    [
        ("float3_z_up_to_y_up_a", sdk.float3(1, 2, 3), (2, 3, 1)),
        ("float3_y_up_a_to_z_up", sdk.float3(2, 3, 1), (1, 2, 3)),
        ("quaternion_z_up_to_y_up_a", sdk.quaternion(1, 2, 3, 4), (2, 3, 1, 4)),
        ("quaternion_y_up_a_to_z_up", sdk.quaternion(1, 2, 3, 4), (3, 1, 2, 4)),
        ("quaternion_wxyz_to_xyzw", sdk.quaternion(1, 0, 0, 0), (0, 0, 0, 1)),
        ("quaternion_xyzw_to_wxyz", sdk.quaternion(), (1, 0, 0, 0)),
        ("quaternion_wxyz_to_xyzw", sdk.quaternion(1, 2, 3, 4), (2, 3, 4, 1)),
        ("quaternion_xyzw_to_wxyz", sdk.quaternion(1, 2, 3, 4), (4, 1, 2, 3)),
        ("quaternion_conjugate", sdk.quaternion(1, -2, 0, 4), (-1, 2, -0.0, 4)),
    ],
)
def test_axis_and_reorder_functions(func, arg, expected):
    before = tuple(arg)
    result = getattr(sdk, func)(arg)
    assert tuple(result) == expected
    assert type(result) is type(arg) and result is not arg
    assert tuple(arg) == before


@pytest.mark.parametrize(
    "forward,backward,value",
    [
        ("float3_z_up_to_y_up_a", "float3_y_up_a_to_z_up", sdk.float3(0.1, -7.25, 3e-5)),
        ("quaternion_z_up_to_y_up_a", "quaternion_y_up_a_to_z_up", sdk.quaternion(0.1, 0.2, -0.3, 0.9)),
        ("quaternion_wxyz_to_xyzw", "quaternion_xyzw_to_wxyz", sdk.quaternion(0.1, 0.2, -0.3, 0.9)),
    ],
)
def test_round_trips_are_exact(forward, backward, value):
    assert tuple(getattr(sdk, backward)(getattr(sdk, forward)(value))) == tuple(value)
    assert tuple(getattr(sdk, forward)(getattr(sdk, backward)(value))) == tuple(value)


def test_quaternion_product():
    a, b = sdk.quaternion(1, 2, 3, 4), sdk.quaternion(5, 6, 7, 8)
    assert tuple(sdk.quaternion_mul(a, b)) == (24, 48, 48, -6)
    assert tuple(sdk.quaternion_mul(b=b, a=a)) == (24, 48, 48, -6)
    assert tuple(sdk.quaternion_mul(sdk.quaternion(), b)) == tuple(b)
    s = 0.5**0.5
    q = sdk.quaternion(s, 0, 0, s)
    r = sdk.quaternion_mul(q, sdk.quaternion_conjugate(q))
    assert tuple(r) == pytest.approx((0, 0, 0, 1), abs=1e-6)


@pytest.mark.parametrize(
    "call",
    [
        lambda: sdk.quaternion_conjugate(sdk.float4()),
        lambda: sdk.float3_z_up_to_y_up_a((1, 2, 3)),
        lambda: sdk.float3_z_up_to_y_up_a(None),
        lambda: sdk.quaternion_mul(sdk.quaternion()),
        lambda: sdk.quaternion_mul(sdk.quaternion(), sdk.quaternion(), sdk.quaternion()),
    ],
)
def test_functions_refuse_other_arguments(call):
    with pytest.raises(TypeError):
        call()


def test_docstrings():
    assert sdk.quaternion.__doc__ == "Quaternion stored as (x, y, z, w) with w as the scalar component."
    assert sdk.uint3.__doc__ == "Three-component unsigned integer vector (x, y, z)."
    assert sdk.quaternion.w.__doc__ == "W component (scalar / real)."
    assert sdk.float4.w.__doc__ == "W component."
    init_doc = sdk.quaternion.__init__.__doc__
    assert "Construct the identity quaternion (0, 0, 0, 1)." in init_doc
    assert "Construct a quaternion from explicit components." in init_doc
    assert doc_body(sdk.quaternion_wxyz_to_xyzw) == (
        "Reorder a quaternion stored as (w, x, y, z) into the (x, y, z, w) convention used by this SDK."
    )
