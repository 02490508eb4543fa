"""Module initialisation, startup, shutdown and generate_uuid.

The start-up state is process-wide and the engine logs through C stdio, so each
case runs in a child interpreter and checks its exit status and log lines.
"""

import textwrap

import pytest

import kiv_py_sdk as sdk
from conftest import doc_body, log_lines, run_python

ASSERT = "[ERROR][KIV][ASSERT_FAILURE] "


def test_module_attributes():
    assert sdk.__version__ == "0.1.5"
    assert sdk.__doc__ == "Kiv SDK Python bindings for authoring and serializing scene assets."
    assert doc_body(sdk.startup) == (
        "Initialize the Kiv SDK's global memory and string-cache subsystems. Must be called once before any "
        "other SDK call."
    )
    assert doc_body(sdk.shutdown) == "Shutdown the Kiv SDK"
    assert doc_body(sdk.generate_uuid) == "Return a fresh 64-bit UUID from the SDK's global generator."


@pytest.mark.parametrize("func", [sdk.startup, sdk.shutdown, sdk.generate_uuid])
def test_module_functions_take_no_arguments(func):
    with pytest.raises(TypeError):
        func(1)


def test_generate_uuid_needs_no_startup():
    ids = [sdk.generate_uuid() for _ in range(2000)]
    assert all(0 <= i < 2**63 for i in ids)
    assert ids == sorted(ids) and len(set(ids)) == len(ids)


@pytest.mark.parametrize(
    "code,expected",
    [
        ("sdk.startup(); sdk.shutdown()", []),
        ("sdk.startup(); sdk.shutdown(); sdk.startup(); sdk.shutdown()", []),
        ("sdk.shutdown()", [ASSERT + "Singleton not initialized."]),
        (
            "sdk.startup(); sdk.startup(); sdk.shutdown()",
            [
                ASSERT + "Memory Globals: Memory globals already initialized.",
                ASSERT + "Memory Globals: Thread already registered.",
                ASSERT + "Singleton already initialized.",
                # The first call's cache stays behind in the first, abandoned
                # allocator; the thread's scratch allocators go back to it, so the
                # allocator in use at shutdown holds nothing.
            ],
        ),
        # Strings, scenes, tracks and files used and released before shutdown leave no leak.
        (
            """
            sdk.startup()
            s = sdk.SceneAsset(); s.rootFolder = "a"; s.instance_resize(40); s.animation_resize(2)
            t = s.get_animation(1); t.frame_resize(30); s.set_animation(0, t)
            sdk.export_scene_file(tmp + "/s.json", s); sdk.import_scene_file(tmp + "/s.json", s)
            del s, t
            sdk.shutdown()
            """,
            [],
        ),
        # A scene with storage still alive at shutdown is a leak: the SDK's line,
        # then the core's. The scene keeps its contents and stays usable.
        (
            """
            sdk.startup()
            s = sdk.SceneAsset(); s.instance_resize(3)
            sdk.shutdown()
            s.instance_resize(5); print(s.instance_size())
            sdk.startup(); sdk.shutdown()
            """,
            [ASSERT + "Kiv Python SDK: Memory leak detected.", ASSERT + "Memory Globals: Leak detected at shutdown."],
        ),
    ],
    ids=["start-stop", "restart", "stop-without-start", "start-twice", "no-leak", "leak"],
)
def test_startup_and_shutdown_log_lines(tmp_path, code, expected):
    result = run_python(f"import kiv_py_sdk as sdk\ntmp = {str(tmp_path)!r}\n" + textwrap.dedent(code))
    assert result.returncode == 0, result.stderr
    assert log_lines(result.stdout) == expected


def test_string_ids_survive_a_restart(started):
    mat = sdk.MaterialAsset()
    mat.albedoTexture = "textures/kept.png"
    sdk.shutdown()
    sdk.startup()
    assert mat.albedoTexture == ""  # the new cache does not know the id yet
    other = sdk.MaterialAsset()
    other.normalTexture = "textures/kept.png"
    assert mat.albedoTexture == "textures/kept.png"


def test_sub_interpreters_are_refused():
    result = run_python(
        """
        import _xxsubinterpreters as interpreters
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import kiv_py_sdk")
        except Exception as e:
            print("refused:", e)
        else:
            print("imported")
        """
    )
    assert result.returncode == 0, result.stderr
    assert "refused:" in result.stdout
    assert "does not support loading in subinterpreters" in result.stdout
