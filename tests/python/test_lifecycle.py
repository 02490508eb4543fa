"""Calls outside the started state, records that outlive shutdown(), calls from a
thread that did not start the SDK, and exports that cannot be written.

Each case runs in a child interpreter: a regression here ends the process. The
child fills freed heap memory with a pattern, so that a record freed through an
allocator that no longer exists fails loudly instead of by luck.
"""

import os

import pytest

from conftest import captured_lines, log_lines, path_forms, run_python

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
        sdk.shutdown()                          # leaked by the SDK's rules, and still usable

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
    # Only the first shutdown finds records alive.
    assert log_lines(result.stdout) == ["[ERROR][KIV][ASSERT_FAILURE] Kiv Python SDK: Memory leak detected.",
                                        "[ERROR][KIV][ASSERT_FAILURE] Memory Globals: Leak detected at shutdown."]
    out = " ".join(line for line in result.stdout.splitlines() if not line.startswith("[")).split()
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


EXPORTS = [
    ("export_scene_file", "sdk.SceneAsset()", "scene"),
    ("export_camera_profile_file", "sdk.CameraProfileAsset()", "camera profile"),
]


@pytest.mark.parametrize("func,record,what", EXPORTS)
def test_export_that_cannot_be_written_raises(tmp_path, func, record, what):
    # A failure that loses the user's work is an exception, not a log line:
    # the errno's OSError subclass, naming the file; nothing is written.
    target = tmp_path / "missing_dir" / "out.json"
    result = run_child(
        f"""
        sdk.startup()
        record = {record}
        try:
            sdk.{func}({str(target)!r}, record)
        except OSError as e:
            print("raised:", type(e).__name__, e.filename == {str(target)!r}, e)
        del record
        sdk.shutdown()
        """,
        tmp_path,
    )
    assert result.returncode == 0, result.stderr
    assert log_lines(result.stdout) == []
    assert f"raised: FileNotFoundError True [Errno 2] Kiv Python SDK: Could not write the {what} file" in result.stdout
    assert not target.parent.exists()


@pytest.mark.parametrize("func,record,what", EXPORTS)
def test_export_of_a_value_the_format_cannot_hold_raises(tmp_path, func, record, what):
    # A number that is not finite: ValueError naming the field, and the file
    # that was there stays as it was.
    target = tmp_path / "kept.json"
    target.write_text("previous")
    spoil = {
        "export_scene_file": "record.instance_resize(3); i = record.get_instance(2); "
                             "i.position = sdk.float3(0, float('nan'), 0); record.set_instance(2, i)",
        "export_camera_profile_file": "record.lens.vignette.k2 = float('inf')",
    }[func]
    result = run_child(
        f"""
        sdk.startup()
        record = {record}
        {spoil}
        try:
            sdk.{func}({str(target)!r}, record)
        except ValueError as e:
            print("raised:", e)
        del record
        sdk.shutdown()
        """,
        tmp_path,
    )
    assert result.returncode == 0, result.stderr
    field = "instance_array[2].position" if func == "export_scene_file" else "lens.vignette"
    raised = [line for line in result.stdout.splitlines() if line.startswith("raised:")]
    assert len(raised) == 1 and field in raised[0] and f"the {what} file was not written" in raised[0], result.stdout
    assert target.read_text() == "previous"


def test_export_onto_a_pipe_nobody_reads_fails_at_once_and_frees_the_interpreter(tmp_path):
    # Writing onto a pipe without a reader used to wait in open() holding the
    # interpreter lock: every Python thread stopped. The export fails at once
    # with one exception, and file work runs without the lock.
    import os

    pipe = tmp_path / "out.pipe"
    os.mkfifo(pipe)
    result = run_child(
        f"""
        import os, threading, time
        sdk.startup()
        scene = sdk.SceneAsset()
        start = time.monotonic()
        try:
            sdk.export_scene_file({str(pipe)!r}, scene)
        except OSError as e:
            print("raised:", type(e).__name__, round(time.monotonic() - start) < 5, e)

        # With a reader that takes its time, the export of a text larger than
        # the pipe holds waits for it, and another thread runs meanwhile.
        scene.instance_resize(2000)
        ticks = []
        stop = threading.Event()
        def tick():
            while not stop.is_set():
                ticks.append(1); time.sleep(0.01)
        got = []
        def read_slowly():
            fd = os.open({str(pipe)!r}, os.O_RDONLY)
            time.sleep(0.5)
            while True:
                block = os.read(fd, 1 << 16)
                if not block:
                    break
                got.append(block)
            os.close(fd)
        reader = threading.Thread(target=read_slowly); reader.start()
        time.sleep(0.2)
        ticker = threading.Thread(target=tick); ticker.start()
        sdk.export_scene_file({str(pipe)!r}, scene)
        stop.set(); ticker.join(); reader.join()
        text = b"".join(got)
        print("ticks while exporting:", len(ticks) > 5, text.startswith(b"{{") and len(text) > 1 << 16)
        del scene
        sdk.shutdown()
        """,
        tmp_path,
    )
    assert result.returncode == 0, result.stderr
    assert log_lines(result.stdout) == []
    assert "raised: OSError True [Errno 6] Kiv Python SDK: Could not write the scene file (no process reads the pipe)" \
        in result.stdout, result.stdout
    assert "ticks while exporting: True True" in result.stdout


def test_export_without_memory_for_the_text(tmp_path):
    # The scene's records fit, its text does not: with the address space capped a
    # little above what the process uses, the export finds no memory for the text.
    # It refuses with MemoryError and writes nothing; the interpreter goes on.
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
        try:
            sdk.export_scene_file({str(target)!r}, scene)
        except MemoryError:
            print("raised: MemoryError")
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        del scene
        sdk.shutdown()
        """,
        tmp_path,
    )
    assert result.returncode == 0, result.stderr
    assert "raised: MemoryError" in result.stdout
    lines = log_lines(result.stdout)
    assert len(lines) == 1, lines
    assert lines[0].startswith("[ERROR][SceneAsset] write_scene_json: No memory for the scene text")
    assert not target.exists()


FILE_CALLS = [
    ("import_scene_file", "SceneAsset"),
    ("export_scene_file", "SceneAsset"),
    ("import_camera_profile_file", "CameraProfileAsset"),
    ("export_camera_profile_file", "CameraProfileAsset"),
]


@pytest.mark.parametrize("func,record", FILE_CALLS)
def test_a_path_with_an_embedded_nul_is_refused_as_open_refuses_it(started, tmp_path, capfd, func, record):
    # Cut at the NUL the path would name another file, which the export would write.
    import kiv_py_sdk as sdk

    obj = getattr(sdk, record)()
    for path in path_forms(os.fsencode(tmp_path / "a") + b"\0b.json").values():
        with pytest.raises(ValueError, match="^embedded null character in path$"):
            getattr(sdk, func)(path, obj)
    assert list(tmp_path.iterdir()) == []
    assert captured_lines(capfd) == []


@pytest.mark.parametrize("func,record", FILE_CALLS)
def test_a_path_argument_refuses_what_open_refuses(started, tmp_path, func, record):
    import kiv_py_sdk as sdk

    obj = getattr(sdk, record)()
    # A surrogate that is no escape of a byte, a mutable byte array, a number.
    for path in (str(tmp_path / "\ud800.json"), bytearray(os.fsencode(tmp_path / "a.json")), 3, None):
        with pytest.raises(TypeError):
            getattr(sdk, func)(path, obj)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("form", ["str", "bytes", "pathlib.Path"])
def test_file_names_that_are_not_utf8_are_written_and_read_in_every_form(started, tmp_path, form):
    # A file name is bytes to the system: a dataset named in a legacy encoding
    # reaches Python as a str with surrogate escapes, from os.listdir or os.fsdecode.
    import kiv_py_sdk as sdk

    folder = os.fsencode(tmp_path)
    scene_name, profile_name = folder + b"/sc\xe8ne\xff.json", folder + b"/pr\xf6fil.json"
    scene = sdk.SceneAsset()
    scene.instance_resize(2)
    profile = sdk.CameraProfileAsset()
    profile.sensor.sensorHeight = 15.5
    sdk.export_scene_file(path_forms(scene_name)[form], scene)
    sdk.export_camera_profile_file(path_forms(profile_name)[form], profile)
    assert sorted(os.listdir(folder)) == [b"pr\xf6fil.json", b"sc\xe8ne\xff.json"]

    loaded, loaded_profile = sdk.SceneAsset(), sdk.CameraProfileAsset()
    assert sdk.import_scene_file(path_forms(scene_name)[form], loaded) is True
    assert loaded.instance_size() == 2
    assert sdk.import_camera_profile_file(path_forms(profile_name)[form], loaded_profile) is True
    assert loaded_profile.sensor.sensorHeight == 15.5

    # A write that fails names the file as the str that os.fsdecode gives.
    missing = folder + b"/n\xffne/scene.json"
    with pytest.raises(FileNotFoundError) as failure:
        sdk.export_scene_file(path_forms(missing)[form], scene)
    assert failure.value.filename == os.fsdecode(missing)
    del scene, loaded


def test_export_through_a_link_to_a_missing_file_writes_the_file_it_names(started, tmp_path):
    # As open() does: the link stays and the file it names is created, also at
    # the end of a chain of links given relative to their directories.
    import os

    import kiv_py_sdk as sdk

    (tmp_path / "sub").mkdir()
    os.symlink("sub/scene.json", tmp_path / "link.json")
    os.symlink("link.json", tmp_path / "chain.json")
    scene = sdk.SceneAsset()
    scene.instance_resize(3)
    sdk.export_scene_file(str(tmp_path / "chain.json"), scene)
    assert (tmp_path / "chain.json").is_symlink() and (tmp_path / "link.json").is_symlink()
    assert (tmp_path / "sub" / "scene.json").is_file()
    back = sdk.SceneAsset()
    assert sdk.import_scene_file(str(tmp_path / "chain.json"), back) is True and back.instance_size() == 3
    # A link whose file cannot be created leaves the link as it was.
    os.symlink("no_dir/scene.json", tmp_path / "nowhere.json")
    with pytest.raises(FileNotFoundError):
        sdk.export_scene_file(str(tmp_path / "nowhere.json"), scene)
    assert os.readlink(tmp_path / "nowhere.json") == "no_dir/scene.json"
    del scene, back


@pytest.mark.parametrize("func,record,what", [("import_scene_file", "SceneAsset", "scene"),
                                              ("import_camera_profile_file", "CameraProfileAsset",
                                               "camera profile")])
def test_import_from_a_pipe_says_a_pipe_cannot_be_read_whole(started, tmp_path, capfd, func, record, what):
    import os

    import kiv_py_sdk as sdk

    pipe = tmp_path / "in.pipe"
    os.mkfifo(pipe)
    obj = getattr(sdk, record)()
    captured_lines(capfd)
    assert getattr(sdk, func)(str(pipe), obj) is False
    assert captured_lines(capfd) == [
        f'[ERROR][Kiv Python SDK] Kiv Python SDK: Could not read the {what} file "{pipe}" (the file cannot be read '
        "whole (a pipe, a device or a file of 4 GiB or more))."
    ]
    del obj
