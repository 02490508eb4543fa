"""A second extension module reads the SDK's math objects in place.

kiv_py_math_probe is built like the renderer module (same nanobind build and ABI
tag) and registers no math class of its own: its float3 and uint2 parameters
resolve to the classes that kiv_py_sdk registered in the shared type registry, and
it reads and writes the objects' storage through the shared layout.
"""

import struct

import pytest

from conftest import run_python

import kiv_py_sdk as sdk

probe = pytest.importorskip("kiv_py_math_probe")


def test_reads_float3_and_uint2_by_reference():
    assert probe.read_float3(sdk.float3(0.5, -2, 1e6)) == (0.5, -2.0, 1e6)
    assert probe.read_uint2(sdk.uint2(1920, 4294967295)) == (1920, 4294967295)


def test_layout_is_the_shared_one():
    v = sdk.float3(1.5, -2.25, 3e-3)
    assert probe.float3_bytes(v) == struct.pack("<3f", *v)
    assert probe.uint2_bytes(sdk.uint2(7, 0xDEADBEEF)) == struct.pack("<2I", 7, 0xDEADBEEF)


def test_writes_in_place_also_into_a_record_field():
    out = sdk.float3()
    probe.scale_into(sdk.float3(1, 2, 3), sdk.uint2(2, 3), out)
    assert tuple(out) == (2.0, 6.0, 3.0)

    # A reference into a record: the probe writes the camera's own field.
    camera = sdk.CameraAsset()
    probe.scale_into(sdk.float3(4, 5, 6), camera.resolution, camera.position)
    assert tuple(camera.position) == (1024.0, 1280.0, 6.0)

    class Point(sdk.float3):
        pass

    assert probe.read_float3(Point(7, 8, 9)) == (7.0, 8.0, 9.0)


@pytest.mark.parametrize(
    "call",
    [
        lambda: probe.read_float3((1.0, 2.0, 3.0)),
        lambda: probe.read_float3([1.0, 2.0, 3.0]),
        lambda: probe.read_uint2((1, 2)),
        lambda: probe.read_float3(sdk.float4()),
        lambda: probe.read_uint2(sdk.uint3()),
        lambda: probe.scale_into(sdk.float3(), sdk.uint2(), (0.0, 0.0, 0.0)),
    ],
)
def test_refuses_other_objects(call):
    with pytest.raises(TypeError):
        call()


def test_without_the_sdk_every_call_is_a_type_error():
    result = run_python(
        """
        import sys
        import kiv_py_math_probe as probe
        assert "kiv_py_sdk" not in sys.modules
        for call in (lambda: probe.read_float3((1.0, 2.0, 3.0)),
                     lambda: probe.read_uint2((1, 2)),
                     lambda: probe.scale_into(None, None, None)):
            try:
                call()
            except TypeError as e:
                print("TypeError:", str(e).splitlines()[0])
            else:
                raise SystemExit("no TypeError")
        # Importing the SDK afterwards makes the same module accept its objects.
        import kiv_py_sdk as sdk
        print(probe.read_float3(sdk.float3(1, 2, 3)))
        """
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert [line.split(":")[0] for line in lines[:3]] == ["TypeError"] * 3
    assert lines[3] == "(1.0, 2.0, 3.0)"
