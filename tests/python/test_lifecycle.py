"""Calls outside the started state, records that outlive shutdown(), calls from a
thread that did not start the SDK, and exports that cannot be written.

Each case runs in a child interpreter: a regression here ends the process. The
child fills freed heap memory with a pattern, so that a record freed through an
allocator that no longer exists fails loudly instead of by luck.
"""

import pytest

from conftest import log_lines, run_python

PERTURB = {"GLIBC_TUNABLES": "glibc.malloc.perturb=165"}

# Calls that need the started SDK, each with the phases in which it is tried:
# before the first startup() and after shutdown() (where a scene and a record
# holding a string id exist from the session before).
NOT_STARTED = [
    ("SceneAsset()", "sdk.SceneAsset()", True),
    ("string write", "sdk.MaterialAsset().albedoTexture = 'a.png'", True),
    ("profile import", "sdk.import_camera_profile_file(tmp + '/x.json', sdk.CameraProfileAsset())", True),
    ("profile export", "sdk.export_camera_profile_file(tmp + '/x.json', sdk.CameraProfileAsset())", True),
    ("scene import", "sdk.import_scene_file(tmp + '/x.json', scene)", False),
    ("scene export", "sdk.export_scene_file(tmp + '/x.json', scene)", False),
    ("string read", "kept.cameraProfileURI", False),
    ("text form", "repr(kept)", False),
]


def run_child(code, tmp_path):
    import os
    import textwrap

    old = {k: os.environ.get(k) for k in PERTURB}
    os.environ.update(PERTURB)
    try:
        return run_python(f"import kiv_py_sdk as sdk\ntmp = {str(tmp_path)!r}\n" + textwrap.dedent(code))
    finally:
        for k, v in old.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


@pytest.mark.parametrize("phase", ["before startup", "after shutdown"])
def test_calls_outside_the_started_state_raise(tmp_path, phase):
    cases = [(name, call) for name, call, before in NOT_STARTED if before or phase == "after shutdown"]
    setup = "pass"
    if phase == "after shutdown":
        setup = ("sdk.startup(); scene = sdk.SceneAsset(); kept = sdk.CameraAsset(); "
                 "kept.cameraProfileURI = 'p.json'; sdk.shutdown()")
    calls = "".join(
        f"""
try:
    {call}
except RuntimeError as e:
    print({name!r}, "->", e)
else:
    print({name!r}, "-> no error")
"""
        for name, call in cases
    )
    # Afterwards the SDK starts normally.
    result = run_child(setup + calls + "sdk.startup(); sdk.SceneAsset(); sdk.shutdown(); print('alive')\n",
                       tmp_path)
    assert result.returncode == 0, result.stderr
    lines = [line for line in result.stdout.splitlines() if " -> " in line]
    assert [line.split(" -> ")[0] for line in lines] == [name for name, _ in cases]
    for line in lines:
        assert line.endswith("call kiv_py_sdk.startup() first."), line
    assert result.stdout.splitlines()[-1] == "alive"
    assert not (tmp_path / "x.json").exists()


def test_records_alive_at_shutdown(tmp_path):
    result = run_child(
        """
        import gc
        sdk.startup()
        scene = sdk.SceneAsset()
        scene.rootFolder = "assets"
        scene.instance_resize(50)
        inst = scene.get_instance(3); inst.uuid = 33; scene.set_instance(3, inst)
        scene.animation_resize(3)
        track = scene.get_animation(2); track.frame_resize(40)
        f = track.get_frame(39); f.timeStamp = 2.5; track.set_frame(39, f)
        scene.set_animation(2, track)
        copy = scene.get_animation(2)          # a track that Python owns
        sdk.shutdown()                          # no leak report: these records are live, not leaked

        # The records keep their contents and stay usable where no cache is needed.
        print(scene.instance_size(), scene.get_instance(3).uuid, copy.frame_size(),
              copy.get_frame(39).timeStamp, scene.get_animation(2).frame_size())
        scene.instance_resize(500)
        copy.frame_resize(1000)
        scene.set_animation(0, copy)
        del copy
        gc.collect()

        sdk.startup()
        other = sdk.SceneAsset(); other.light_resize(10)
        del other
        sdk.shutdown()
        del track, scene
        gc.collect()
        sdk.startup(); sdk.shutdown()
        print("alive")
        """,
        tmp_path,
    )
    assert result.returncode == 0, result.stderr
    assert log_lines(result.stdout) == []
    out = result.stdout.split()
    assert out[:5] == ["50", "33", "40", "2.5", "40"]
    assert out[-1] == "alive"


def test_file_and_string_calls_from_another_thread(tmp_path):
    result = run_child(
        """
        import threading
        sdk.startup()
        scene = sdk.SceneAsset()
        mat = sdk.MaterialAsset()
        errors = []
        def work():
            for call in (lambda: sdk.export_scene_file(tmp + "/t.json", scene),
                         lambda: sdk.import_scene_file(tmp + "/t.json", scene),
                         lambda: setattr(mat, "sampler", "linear_wrap")):
                try:
                    call()
                except RuntimeError as e:
                    errors.append(str(e))
            scene.camera_resize(4)      # no scratch memory or string needed
            try:
                sdk.shutdown()
            except RuntimeError as e:
                errors.append(str(e))
        t = threading.Thread(target=work); t.start(); t.join()
        print(len(errors), scene.camera_size())
        print(errors[0])
        print(errors[3])
        del scene
        sdk.shutdown()
        sdk.startup(); sdk.MaterialAsset().sampler = "linear_wrap"; sdk.shutdown()
        """,
        tmp_path,
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "4 4"
    assert "thread that called kiv_py_sdk.startup()" in lines[1]
    assert lines[2].startswith("Kiv Python SDK: shutdown() must be called from the thread")
    assert log_lines(result.stdout) == []


@pytest.mark.parametrize(
    "func,record,what",
    [
        ("export_scene_file", "sdk.SceneAsset()", "scene"),
        ("export_camera_profile_file", "sdk.CameraProfileAsset()", "camera profile"),
    ],
)
def test_export_that_cannot_be_written_logs_one_line(tmp_path, func, record, what):
    target = tmp_path / "missing_dir" / "out.json"
    result = run_child(
        f"""
        sdk.startup()
        record = {record}
        print("result:", sdk.{func}({str(target)!r}, record))
        del record
        sdk.shutdown()
        """,
        tmp_path,
    )
    assert result.returncode == 0, result.stderr
    assert "result: None" in result.stdout
    lines = log_lines(result.stdout)
    assert len(lines) == 1
    assert lines[0].startswith("[ERROR][Kiv Python SDK] Kiv Python SDK: Could not write the " + what + " file")
    assert str(target) in lines[0]
    assert not target.parent.exists()


def test_export_without_memory_for_the_text(tmp_path):
    # The scene's records fit, its text does not: with the address space capped a
    # little above what the process uses, the export finds no memory for the text.
    # It refuses with one line and writes nothing; the interpreter goes on.
    import os

    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the address sanitizer cannot run under an address-space limit")
    target = tmp_path / "big.json"
    result = run_child(
        f"""
        import resource
        sdk.startup()
        scene = sdk.SceneAsset()
        scene.instance_resize(2_000_000)
        pages = int(open("/proc/self/statm").read().split()[0])
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (pages * resource.getpagesize() + (300 << 20), hard))
        print("result:", sdk.export_scene_file({str(target)!r}, scene))
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        del scene
        sdk.shutdown()
        """,
        tmp_path,
    )
    assert result.returncode == 0, result.stderr
    assert "result: None" in result.stdout
    lines = log_lines(result.stdout)
    assert len(lines) == 1, lines
    assert lines[0].startswith("[ERROR][SceneAsset] write_scene_json: No memory for the scene text")
    assert not target.exists()
