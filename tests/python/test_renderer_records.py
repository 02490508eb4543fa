"""The bridge records of kiv_py_renderer: SceneReference, BridgeUpdateDesc,
BridgeUpdateData, BridgeStartupParams and the ERenderMode and EDebugView
enumerations.

Node names and descs need the renderer's process-wide services, which
KivRenderer.startup() brings up: the `renderer` fixture starts one renderer for a
test and shuts it down after it. Cases that outlive shutdown or read log lines
run in a child interpreter.
"""

import enum
import os
import pathlib

import numpy as np
import pytest

from conftest import doc_body, flush_c_stdout, log_lines, run_python

import kiv_py_renderer as kr

ASSERT = "[ERROR][KIV][ASSERT_FAILURE] "
U32_MAX = 2**32 - 1
U64_MAX = 2**64 - 1


@pytest.fixture
def renderer():
    r = kr.KivRenderer()
    r.startup(kr.BridgeStartupParams())
    try:
        yield r
    finally:
        r.shutdown()


def run_renderer_child(code):
    return run_python("import kiv_py_sdk as sdk\nimport kiv_py_renderer as kr\n" + code)


# (class, property, docstring) in registration order per class.
PROPERTIES = {
    kr.SceneReference: [
        ("targetUUID", "UUID of the referenced asset."),
        ("nodeName", "Name of the referenced node within the target asset."),
    ],
    kr.BridgeUpdateDesc: [
        ("numRigidGeom", "Number of rigid-body geometry instances driven from Python."),
        ("numCameras", "Number of cameras driven from Python."),
        ("numDeformVertices", "Total number of deformable mesh vertices across all deformable objects."),
        ("numDeformTriangles", "Total number of deformable mesh triangles across all deformable objects."),
        ("numDeformObjects", "Number of deformable mesh objects driven from Python."),
    ],
    kr.BridgeUpdateData: [
        ("camPosPtr", "CUDA device pointer to camera position array (float3 per camera)."),
        ("camRotPtr", "CUDA device pointer to camera rotation array (quaternion per camera)."),
        ("numCameras", "Number of cameras referenced by 'camPosPtr' / 'camRotPtr'."),
        ("numRigidGeom", "Number of rigid geometry transforms in the rigid pointers."),
        ("rigidGeomPosPtr", "CUDA device pointer to rigid geometry positions (float3 per rigid)."),
        ("rigidGeomRotPtr", "CUDA device pointer to rigid geometry rotations (quaternion per rigid)."),
        ("deformVertexPosPtr", "CUDA device pointer to packed deformable vertex positions (float3 per vertex)."),
        ("deformVertexUVsPtr", "CUDA device pointer to packed deformable vertex UVs (float2 per vertex)."),
        ("deformTriangleIndicesPtr",
         "CUDA device pointer to packed deformable triangle indices (uint3 per triangle)."),
        ("numDeformVertices", "Total number of deformable vertices in the packed buffer."),
        ("numDeformTriangles", "Total number of deformable triangles in the packed buffer."),
        ("numDeformObjects", "Number of deformable objects whose data is packed in the buffers."),
    ],
    kr.BridgeStartupParams: [
        ("cudaDevice", "Index of the CUDA device the renderer should use."),
        ("maxViewportWidth", "Maximum supported viewport width in pixels."),
        ("maxViewportHeight", "Maximum supported viewport height in pixels."),
        ("renderMode", "Initial render mode."),
        ("debugView", "Initial debug view when 'renderMode' is Debug."),
        ("openWindow", "If True, open a native window for the renderer (off-screen otherwise)."),
    ],
}

CLASS_DOCS = {
    kr.SceneReference: (
        "Reference to a specific node inside a loaded scene by target UUID and node name.",
        "Construct an empty scene reference.",
    ),
    kr.BridgeUpdateDesc: (
        "Describes the GPU buffers the renderer must allocate to be driven from Python (counts of cameras, "
        "geometry, references).",
        "Construct an empty BridgeUpdateDesc using the SDK's default allocator.",
    ),
    kr.BridgeUpdateData: (
        "Per-frame update payload: CUDA device pointers (as uint64) and counts that the renderer reads to refresh "
        "GPU scene state.",
        "Construct a zero-initialized BridgeUpdateData.",
    ),
    kr.BridgeStartupParams: ("Parameters passed to KivRenderer.startup.",
                             "Construct BridgeStartupParams with default values."),
}

DESC_METHODS = [
    ("get_reference", "Return the reference at the given index. A SceneReference identifies which node in the "
                      "loaded scene each rigid geometry slot drives."),
    ("set_reference", "Replace the reference at the given index. A SceneReference identifies which node in the "
                      "loaded scene each rigid geometry slot drives."),
    ("reference_resize", "Resize the reference array to the given length."),
    ("reference_size", "Return the number of reference entries."),
]


@pytest.mark.parametrize("cls", list(CLASS_DOCS), ids=lambda c: c.__name__)
def test_class_members_and_docstrings(cls):
    class_doc, init_doc = CLASS_DOCS[cls]
    assert cls.__doc__ == class_doc
    assert doc_body(cls.__init__) == init_doc
    for name, doc in PROPERTIES[cls]:
        assert getattr(cls, name).__doc__ == doc, name
    members = [name for name in vars(cls) if not name.startswith("_")]
    expected = [name for name, _ in PROPERTIES[cls]]
    if cls is kr.BridgeUpdateDesc:
        # Registration order: the rigid count, the reference methods, the other counts.
        expected = expected[:1] + [name for name, _ in DESC_METHODS] + expected[1:]
        for name, doc in DESC_METHODS:
            assert doc_body(getattr(cls, name)) == doc
    assert members == expected
    # Value holders only: no text form, comparison or constructor arguments of their own.
    for dunder in ("__repr__", "__eq__", "__hash__"):
        assert dunder not in vars(cls)
    with pytest.raises(TypeError):
        cls(1)


def test_record_objects_take_no_other_attributes(renderer):
    for cls in CLASS_DOCS:
        obj = cls()
        with pytest.raises(AttributeError):
            obj.somethingElse = 1
        assert obj != cls()


# --- enumerations ---------------------------------------------------------------

RENDER_MODES = [
    ("Forward", 0, "Rasterized forward renderer."),
    ("FastPathTracer", 1, "Real-time biased path tracer."),
    ("RefPathTracer", 2, "Offline reference path tracer."),
    ("Debug", 3, "Debug visualization mode (see EDebugView)."),
    ("Count", 4, "Sentinel value; not a valid render mode."),
]

DEBUG_VIEWS = [
    ("Meshlet", 0, "Per-meshlet color."),
    ("Triangle", 1, "Per-triangle color."),
    ("UVChecker", 2, "UV checker pattern."),
    ("Albedo", 3, "Material albedo."),
    ("Alpha", 4, "Material alpha channel."),
    ("Cutoff", 5, "Alpha cutoff test result."),
    ("GeoNormalWS", 6, "Geometric normal, world space."),
    ("InvGeoNormalWS", 7, "Inverted geometric normal, world space."),
    ("GeoTangentWS", 8, "Geometric tangent, world space."),
    ("NormalWS", 9, "Shading normal, world space."),
    ("NormalTS", 10, "Shading normal, tangent space."),
    ("AO", 11, "Ambient occlusion channel of the ARM texture."),
    ("Roughness", 12, "Roughness channel of the ARM texture."),
    ("Metalness", 13, "Metalness channel of the ARM texture."),
    ("VertexColor", 14, "Per-vertex color attribute."),
    ("Count", 15, "Sentinel value; not a valid debug view."),
]


@pytest.mark.parametrize(
    "cls,doc,members",
    [
        (kr.ERenderMode, "Renderer execution mode.", RENDER_MODES),
        (kr.EDebugView, "Channel visualized when ERenderMode.Debug is active.", DEBUG_VIEWS),
    ],
    ids=["ERenderMode", "EDebugView"],
)
def test_enumerations(cls, doc, members):
    assert cls.__doc__ == doc
    assert issubclass(cls, enum.Enum) and not issubclass(cls, int)
    assert [(m.name, m.value, m.__doc__) for m in cls] == members
    for name, value, _ in members:
        assert cls[name] is cls(value) is getattr(cls, name)
        assert cls(value) != value
    assert kr.ERenderMode.Forward != 0 and kr.ERenderMode.Forward.value == 0
    # Neither enumeration exports its members into the module.
    assert not hasattr(kr, "Forward") and not hasattr(kr, "Meshlet")


# --- BridgeStartupParams ------------------------------------------------------------


def test_startup_params_defaults():
    p = kr.BridgeStartupParams()
    assert (p.cudaDevice, p.maxViewportWidth, p.maxViewportHeight) == (0, 1024, 1024)
    assert p.renderMode is kr.ERenderMode.FastPathTracer
    assert p.debugView is kr.EDebugView.Meshlet
    assert p.openWindow is False


@pytest.mark.parametrize(
    "prop,value,expected",
    [
        ("renderMode", 2, kr.ERenderMode.RefPathTracer),
        ("renderMode", kr.ERenderMode.Debug, kr.ERenderMode.Debug),
        ("renderMode", 4, kr.ERenderMode.Count),
        ("debugView", 14, kr.EDebugView.VertexColor),
        ("debugView", kr.EDebugView.AO, kr.EDebugView.AO),
        ("openWindow", True, True),
        ("cudaDevice", 3, 3),
        ("cudaDevice", U32_MAX, U32_MAX),
        ("maxViewportWidth", U32_MAX, U32_MAX),
        ("maxViewportHeight", np.uint32(480), 480),
        ("maxViewportWidth", 0, 0),
    ],
)
def test_startup_params_accepts(prop, value, expected):
    p = kr.BridgeStartupParams()
    setattr(p, prop, value)
    got = getattr(p, prop)
    assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize(
    "prop,value",
    [
        ("renderMode", 7),
        ("renderMode", 5),
        ("renderMode", -1),
        ("renderMode", "Forward"),
        ("renderMode", kr.EDebugView.Triangle),
        ("debugView", 15 + 1),
        ("debugView", kr.ERenderMode.Forward),
        ("debugView", 1.0),
        ("openWindow", 1),
        ("openWindow", 0),
        ("openWindow", None),
        ("cudaDevice", 2**32),
        ("cudaDevice", -1),
        ("cudaDevice", 1.0),
        ("maxViewportWidth", -1),
        ("maxViewportWidth", 2**32),
        ("maxViewportHeight", 640.0),
        ("maxViewportHeight", None),
        # Text is not an integer, whatever int() would make of it.
        ("maxViewportWidth", "640"),
        ("maxViewportHeight", b"640"),
        ("cudaDevice", "1"),
        ("cudaDevice", bytearray(b"1")),
    ],
)
def test_startup_params_refuses(prop, value):
    p = kr.BridgeStartupParams()
    before = getattr(p, prop)
    with pytest.raises(TypeError):
        setattr(p, prop, value)
    assert getattr(p, prop) == before


# --- BridgeUpdateData ----------------------------------------------------------------

DATA_U64 = [name for name, _ in PROPERTIES[kr.BridgeUpdateData] if name.endswith("Ptr")]
DATA_U32 = [name for name, _ in PROPERTIES[kr.BridgeUpdateData] if not name.endswith("Ptr")]


def test_update_data_starts_zero_and_keeps_device_addresses():
    d = kr.BridgeUpdateData()
    assert [getattr(d, name) for name in DATA_U64 + DATA_U32] == [0] * 12
    # Every field is its own: distinct values read back where they were written.
    for i, name in enumerate(DATA_U64):
        setattr(d, name, 0x7F00_0000_0000 + (i << 36) + i)
    for i, name in enumerate(DATA_U32):
        setattr(d, name, 0xFFFF_0000 + i)
    assert [getattr(d, name) for name in DATA_U64] == [0x7F00_0000_0000 + (i << 36) + i for i in range(7)]
    assert [getattr(d, name) for name in DATA_U32] == [0xFFFF_0000 + i for i in range(5)]
    d.camPosPtr = U64_MAX
    assert d.camPosPtr == U64_MAX


@pytest.mark.parametrize(
    "name,value",
    [(name, v) for name in ("camPosPtr", "deformTriangleIndicesPtr") for v in (-1, 2**64, 1.0, None, "1", b"1")]
    + [(name, v) for name in ("numCameras", "numDeformObjects") for v in (-1, 2**32, 2.0, None, "2",
                                                                          bytearray(b"2"))],
)
def test_update_data_refuses_out_of_range(name, value):
    d = kr.BridgeUpdateData()
    with pytest.raises(TypeError):
        setattr(d, name, value)
    assert getattr(d, name) == 0


# --- SceneReference ------------------------------------------------------------------


def test_scene_reference_empty_and_uuid_range():
    r = kr.SceneReference()
    assert r.targetUUID == U64_MAX
    assert r.nodeName == "" and type(r.nodeName) is str
    r.targetUUID = 0
    assert r.targetUUID == 0
    r.targetUUID = np.uint64(U64_MAX)
    assert r.targetUUID == U64_MAX
    for bad in (-1, 2**64, 1.5, None, "1", b"1"):
        with pytest.raises(TypeError):
            r.targetUUID = bad
    assert r.targetUUID == U64_MAX


def test_node_names_without_a_started_renderer(capfd):
    r = kr.SceneReference()
    # The empty text never needs the string cache.
    r.nodeName = ""
    assert r.nodeName == ""
    flush_c_stdout()
    capfd.readouterr()
    with pytest.raises(RuntimeError, match="KivRenderer.startup"):
        r.nodeName = "arm"
    flush_c_stdout()
    assert log_lines(capfd.readouterr().out) == [ASSERT + "Singleton not initialized."]
    assert r.nodeName == ""


def test_node_names_go_through_the_string_cache(renderer):
    a, b = kr.SceneReference(), kr.SceneReference()
    a.nodeName = "left_arm"
    b.nodeName = "left_arm"
    assert a.nodeName == b.nodeName == "left_arm"
    a.nodeName = "ノード/żółw"
    assert a.nodeName == "ノード/żółw"
    a.nodeName = ""
    assert a.nodeName == ""
    # A node name is no path.
    for bad in (None, 5, bytearray(b"left_arm"), pathlib.Path("left_arm")):
        b.nodeName = "kept"
        with pytest.raises(TypeError):
            b.nodeName = bad
        assert b.nodeName == "kept"


# A node name as the SDK reads an instance's or a robot link's name: bytes that
# are not UTF-8 (a name in a legacy encoding) as surrogate escapes, which are
# taken back, as are the bytes themselves. (given, read back)
NODE_NAMES = [
    ("b\udce9o\udcff", "b\udce9o\udcff"),
    (b"b\xe9o\xff", "b\udce9o\udcff"),
    ("l\u00e9nk/\udce9", "l\u00e9nk/\udce9"),
    (b"l\xc3\xa9nk", "l\u00e9nk"),
    (b"", ""),
]


def test_node_names_that_are_not_utf8_read_as_escapes_and_are_taken_back(renderer):
    for given, read in NODE_NAMES:
        ref, again = kr.SceneReference(), kr.SceneReference()
        ref.nodeName = given
        assert ref.nodeName == read and type(ref.nodeName) is str, given
        assert os.fsencode(ref.nodeName) == (given if isinstance(given, bytes) else os.fsencode(given))
        again.nodeName = ref.nodeName
        assert again.nodeName == read, given


# A NUL would cut the name short (another node); a surrogate that is no escape
# of a byte stands for no bytes. Both are refused by name, and the name is kept;
# a long name is quoted by its first 40 characters and its length.
NOT_A_NAME = "SceneReference.nodeName: {} cannot be encoded as a name: the character {!r} at position {} " \
             "stands for no byte."
NODE_NAME_REFUSALS = [
    ("left\0arm", "embedded null character in SceneReference.nodeName"),
    (b"left\0arm", "embedded null character in SceneReference.nodeName"),
    (b"\0", "embedded null character in SceneReference.nodeName"),
    ("\ud800", NOT_A_NAME.format(repr("\ud800"), "\ud800", 0)),
    ("x\udc7fy", NOT_A_NAME.format(repr("x\udc7fy"), "\udc7f", 1)),
    ("w" * 1048705 + "\ud800", NOT_A_NAME.format(repr("w" * 40) + "... (1048706 characters)", "\ud800", 1048705)),
]


def test_node_names_refuse_a_nul_and_text_that_stands_for_no_bytes(renderer):
    ref = kr.SceneReference()
    ref.nodeName = "b\udce9o"
    for value, message in NODE_NAME_REFUSALS:
        with pytest.raises(ValueError) as refused:
            ref.nodeName = value
        assert str(refused.value) == message
        assert ref.nodeName == "b\udce9o"


def test_node_name_ids_belong_to_one_started_session():
    kept = kr.SceneReference()
    r = kr.KivRenderer()
    r.startup(kr.BridgeStartupParams())
    kept.nodeName = "wheel"
    r.shutdown()
    # Without a cache the id has no text to read.
    with pytest.raises(RuntimeError):
        kept.nodeName
    r2 = kr.KivRenderer()
    r2.startup(kr.BridgeStartupParams())
    try:
        # A new cache does not know the id until the same text is added again.
        assert kept.nodeName == ""
        other = kr.SceneReference()
        other.nodeName = "wheel"
        assert kept.nodeName == "wheel"
    finally:
        r2.shutdown()


# --- BridgeUpdateDesc ------------------------------------------------------------------


def test_update_desc_counts(renderer):
    desc = kr.BridgeUpdateDesc()
    counts = [name for name, _ in PROPERTIES[kr.BridgeUpdateDesc]]
    assert [getattr(desc, n) for n in counts] == [0] * 5
    assert desc.reference_size() == 0
    for i, n in enumerate(counts):
        setattr(desc, n, U32_MAX - i)
    assert [getattr(desc, n) for n in counts] == [U32_MAX - i for i in range(5)]
    for bad in (-1, 2**32, 1.0, None, "1", b"1"):
        with pytest.raises(TypeError):
            desc.numCameras = bad
    # The counts are independent of the reference array.
    assert desc.reference_size() == 0


def test_update_desc_reference_array(renderer):
    desc = kr.BridgeUpdateDesc()
    desc.reference_resize(3)
    assert desc.reference_size() == 3
    for i in range(3):
        ref = desc.get_reference(i)
        assert type(ref) is kr.SceneReference
        assert (ref.targetUUID, ref.nodeName) == (U64_MAX, "")
    for call in (lambda: desc.get_reference(3), lambda: desc.set_reference(3, kr.SceneReference()),
                 lambda: desc.get_reference(U32_MAX)):
        with pytest.raises(IndexError) as info:
            call()
        assert str(info.value) == "Index out of range"

    # get_reference hands out a copy; set_reference copies in.
    ref = desc.get_reference(0)
    ref.targetUUID = 77
    ref.nodeName = "base"
    assert desc.get_reference(0).targetUUID == U64_MAX
    desc.set_reference(0, ref)
    ref.targetUUID = 78
    got = desc.get_reference(0)
    assert (got.targetUUID, got.nodeName) == (77, "base")
    assert desc.get_reference(0) is not desc.get_reference(0)

    class Slot(kr.SceneReference):
        pass

    slot = Slot()
    slot.targetUUID = 5
    desc.set_reference(value=slot, index=2)
    assert desc.get_reference(index=2).targetUUID == 5

    # Shrinking keeps the first entries; growing appends empty ones.
    desc.reference_resize(size=1)
    assert desc.reference_size() == 1 and desc.get_reference(0).targetUUID == 77
    desc.reference_resize(4)
    assert [desc.get_reference(i).targetUUID for i in range(4)] == [77, U64_MAX, U64_MAX, U64_MAX]
    desc.reference_resize(0)
    assert desc.reference_size() == 0


@pytest.mark.parametrize(
    "call",
    [
        lambda d: d.get_reference(-1),
        lambda d: d.get_reference(1.0),
        lambda d: d.get_reference(None),
        lambda d: d.set_reference(0, None),
        lambda d: d.set_reference(0, kr.BridgeUpdateData()),
        lambda d: d.set_reference(0, (1, 2)),
        lambda d: d.reference_resize(-1),
        lambda d: d.reference_resize(2**32),
        lambda d: d.reference_resize(2.0),
        lambda d: d.reference_resize("2"),
        lambda d: d.get_reference("0"),
    ],
)
def test_update_desc_refuses_arguments(renderer, call):
    desc = kr.BridgeUpdateDesc()
    desc.reference_resize(1)
    with pytest.raises(TypeError):
        call(desc)
    assert desc.reference_size() == 1 and desc.get_reference(0).targetUUID == U64_MAX


def test_update_desc_needs_a_started_renderer():
    result = run_renderer_child(
        """
for phase in ("before", "after"):
    if phase == "after":
        r = kr.KivRenderer(); r.startup(kr.BridgeStartupParams()); r.shutdown()
    try:
        kr.BridgeUpdateDesc()
    except RuntimeError as e:
        print(phase, "->", e)
"""
    )
    assert result.returncode == 0, result.stderr
    outcomes = [line for line in result.stdout.splitlines() if " -> " in line]
    assert [line.split(" -> ")[0] for line in outcomes] == ["before", "after"]
    assert all(line.endswith("call KivRenderer.startup() first.") for line in outcomes)
    lines = log_lines(result.stdout)
    assert lines.count(ASSERT + "Memory Globals: Memory globals not initialized.") == 2


def test_update_desc_alive_at_shutdown_is_a_leak_and_stays_usable(monkeypatch):
    # Freed heap memory is filled with a pattern, so that an array freed through the
    # ended allocator fails loudly instead of by luck.
    monkeypatch.setenv("GLIBC_TUNABLES", "glibc.malloc.perturb=165")
    result = run_python(
        """
import gc
import kiv_py_renderer as kr
r = kr.KivRenderer()
r.startup(kr.BridgeStartupParams())
empty = kr.BridgeUpdateDesc()
desc = kr.BridgeUpdateDesc()
desc.numRigidGeom = 2
desc.reference_resize(40)
ref = kr.SceneReference(); ref.targetUUID = 9
desc.set_reference(39, ref)
print("before shutdown")
r.shutdown()
print("after shutdown")
# The desc outlives the allocator it came from: readable, writable, collectable.
assert desc.reference_size() == 40 and desc.get_reference(39).targetUUID == 9
desc.reference_resize(100)
desc.set_reference(99, ref)
del desc, empty
gc.collect()
# A new session starts clean and ends without a leak.
r2 = kr.KivRenderer()
r2.startup(kr.BridgeStartupParams())
d2 = kr.BridgeUpdateDesc(); d2.reference_resize(5); del d2
r2.shutdown()
print("done")
""",
    )
    assert result.returncode == 0, result.stderr
    out = result.stdout.splitlines()
    between = out[out.index("before shutdown") + 1:out.index("after shutdown")]
    leaks = [line for line in between if "Leak" in line or "leak" in line]
    assert leaks == [ASSERT + "KivRendererImplPy: Memory leak detected."]
    assert not any("leak" in line.lower() for line in out[out.index("after shutdown"):])
    assert out[-1] == "done"


def test_update_desc_without_memory_for_the_array():
    result = run_python(
        """
import resource
import kiv_py_renderer as kr
r = kr.KivRenderer()
r.startup(kr.BridgeStartupParams())
desc = kr.BridgeUpdateDesc()
desc.reference_resize(2)
limit = 3 << 30
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    desc.reference_resize(2**32 - 1)
except MemoryError as e:
    print("MemoryError:", e)
print(desc.reference_size())
del desc
r.shutdown()
"""
    )
    assert result.returncode == 0, result.stderr
    lines = [line for line in result.stdout.splitlines() if not line.startswith("[")]
    assert lines == ["MemoryError: BridgeUpdateDesc: Out of memory for 4294967295 references.", "2"]
    assert "leak" not in result.stdout.lower()
