"""The typing stubs of both modules, which IDEs and type checkers read: written at
build time beside the modules and installed as the stub-only packages
<module>-stubs with a py.typed marker. They parse, name nothing they do not
define or import, declare every public name and member of the modules, and give
every function the parameters the module's own signatures give it."""

import ast
import builtins
import enum
import importlib
import os
import subprocess

import pytest

import kiv_py_sdk  # noqa: F401  (first: the renderer's signatures name its classes)
import kiv_py_renderer  # noqa: F401

MODULES = ["kiv_py_sdk", "kiv_py_renderer"]
# What a stub may import: the standard library's typing pieces (os for the
# os.PathLike of path arguments), the SDK (whose classes the renderer takes) and
# torch (whose tensors render_frame returns).
IMPORTABLE = {"enum", "collections.abc", "typing", "os", "kiv_py_sdk", "torch"}


def stub_file(module):
    """The stub of a module: beside it in a build tree, or its stub-only package
    (which carries py.typed) where the module is installed."""
    directory = os.path.dirname(module.__file__)
    package = os.path.join(directory, module.__name__ + "-stubs")
    if os.path.isdir(package):
        assert os.path.isfile(os.path.join(package, "py.typed"))
        return os.path.join(package, "__init__.pyi")
    return os.path.join(directory, module.__name__ + ".pyi")


class Stub:
    def __init__(self, name):
        self.module = importlib.import_module(name)
        self.path = stub_file(self.module)
        assert os.path.isfile(self.path), f"{self.path}: no stub for {name}"
        with open(self.path, encoding="utf-8") as f:
            # The oldest interpreter the modules are built for reads it as well.
            self.tree = ast.parse(f.read(), self.path, feature_version=(3, 11))
        self.imports = {}  # local name -> module
        self.top = {}  # name -> node
        for node in self.tree.body:
            if isinstance(node, ast.Import):
                for a in node.names:
                    self.imports[a.asname or a.name.split(".")[0]] = a.name
            elif isinstance(node, ast.ImportFrom):
                for a in node.names:
                    self.imports[a.asname or a.name] = node.module
            for name in defined_names(node):
                self.top.setdefault(name, node)

    def classes(self):
        return {n.name: n for n in self.tree.body if isinstance(n, ast.ClassDef)}


def defined_names(node):
    if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
        return [node.name]
    if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
        return [node.target.id]
    if isinstance(node, ast.Assign):
        return [t.id for t in node.targets if isinstance(t, ast.Name)]
    return []


@pytest.fixture(scope="module", params=MODULES)
def stub(request):
    return Stub(request.param)


def is_binding(value):
    return hasattr(value, "__nb_signature__")


def module_classes(module):
    return {n: v for n, v in vars(module).items() if isinstance(v, type) and v.__module__ == module.__name__}


def test_stubs_import_only_what_they_may(stub):
    assert set(stub.imports.values()) <= IMPORTABLE, stub.imports
    if stub.module.__name__ == "kiv_py_renderer":
        assert stub.imports.get("kiv_py_sdk") == "kiv_py_sdk"


def test_every_public_name_and_member_is_declared(stub):
    module = stub.module
    public = {n for n in dir(module) if not n.startswith("_")}
    declared = set(stub.top)
    assert sorted(public - declared) == []
    # Nothing is declared that the module does not have.
    assert sorted(declared - public - set(stub.imports)) == []

    stub_classes = stub.classes()
    for name, cls in module_classes(module).items():
        body = stub_classes[name].body
        members = {n for node in body for n in defined_names(node)}
        if issubclass(cls, enum.Enum):
            assert [n for node in body for n in defined_names(node)] == [m.name for m in cls], name
            continue
        for attr, value in vars(cls).items():
            if attr.startswith("_") and not is_binding(value):
                continue
            assert attr in members, f"{name}.{attr}"
            defs = [n for n in body if isinstance(n, ast.FunctionDef) and n.name == attr]
            if isinstance(value, property):
                decorators = [ast.unparse(d) for d in defs[0].decorator_list]
                assert decorators == ["property"], f"{name}.{attr}"
                setters = [d for d in defs if [ast.unparse(x) for x in d.decorator_list] == [f"{attr}.setter"]]
                assert len(setters) == (value.fset is not None), f"{name}.{attr}"


def parameters(args):
    """A function's parameters as (kind, name), without annotations."""
    return ([("positional only", a.arg) for a in args.posonlyargs] + [("any", a.arg) for a in args.args]
            + [("keyword only", a.arg) for a in args.kwonlyargs])


def runtime_overloads(function):
    """The parameters of each overload the module itself reports."""
    result = []
    for signature, _doc, _defaults in function.__nb_signature__:
        signature = signature.replace("def (", "def _(")  # property setters carry no name
        result.append(parameters(ast.parse(signature + ": ...").body[0].args))
    return result


def test_every_function_has_the_modules_own_parameters(stub):
    functions = [(n, v, stub.tree.body) for n, v in vars(stub.module).items() if is_binding(v)]
    stub_classes = stub.classes()
    for cname, cls in module_classes(stub.module).items():
        if issubclass(cls, enum.Enum):
            continue
        body = stub_classes[cname].body
        for name, value in vars(cls).items():
            if is_binding(value):
                functions.append((f"{cname}.{name}", value, body))
            elif isinstance(value, property):
                # The getter, then the setter (whose value argument the binding
                # library names "arg", as it does for every property).
                accessors = [d for d in body if isinstance(d, ast.FunctionDef) and d.name == name]
                for accessor, function in zip(accessors, (value.fget, value.fset)):
                    assert [parameters(accessor.args)] == runtime_overloads(function), f"{cname}.{name}"
    assert len(functions) > 10
    for qualified, function, body in functions:
        name = qualified.rsplit(".", 1)[-1]
        defs = [n for n in body if isinstance(n, ast.FunctionDef) and n.name == name]
        assert [parameters(d.args) for d in defs] == runtime_overloads(function), qualified
        # Every argument a caller passes has a name of its own.
        for d in defs:
            assert not [p for _, p in parameters(d.args) if p.startswith("arg")], qualified


def test_names_in_annotations_resolve(stub):
    known = set(stub.top) | set(stub.imports) | set(dir(builtins))
    unresolved = []
    for node in ast.walk(stub.tree):
        annotations = []
        if isinstance(node, ast.arg) and node.annotation is not None:
            annotations.append(node.annotation)
        elif isinstance(node, ast.FunctionDef) and node.returns is not None:
            annotations.append(node.returns)
        elif isinstance(node, ast.AnnAssign):
            annotations += [node.annotation, node.value] if node.value is not None else [node.annotation]
        for annotation in annotations:
            for part in ast.walk(annotation):
                if isinstance(part, ast.Name) and part.id not in known:
                    unresolved.append(part.id)
                elif isinstance(part, ast.Attribute) and isinstance(part.value, ast.Name) \
                        and part.value.id in stub.imports and stub.imports[part.value.id] != "torch":
                    # torch may be absent here; the others name what the module has.
                    owner = importlib.import_module(stub.imports[part.value.id])
                    if not hasattr(owner, part.attr):
                        unresolved.append(ast.unparse(part))
    assert sorted(set(unresolved)) == []


def test_path_arguments_take_what_open_takes():
    # A str, bytes or a path object of either, as the modules accept them.
    expected = "str | bytes | os.PathLike[str] | os.PathLike[bytes]"
    for module, owner, function, parameter in [
            ("kiv_py_sdk", None, "import_scene_file", "path"), ("kiv_py_sdk", None, "export_scene_file", "path"),
            ("kiv_py_sdk", None, "import_camera_profile_file", "path"),
            ("kiv_py_sdk", None, "export_camera_profile_file", "path"),
            ("kiv_py_renderer", "KivRenderer", "load_scene_from_file", "file_path")]:
        stub = Stub(module)
        body = stub.classes()[owner].body if owner else stub.tree.body
        (definition,) = [n for n in body if isinstance(n, ast.FunctionDef) and n.name == function]
        (argument,) = [a for a in definition.args.args if a.arg == parameter]
        assert ast.unparse(argument.annotation) == expected, function
        assert stub.imports["os"] == "os"
    # The properties that hold a file name take the same and read as a str.
    classes = Stub("kiv_py_sdk").classes()
    for owner, prop in [("MaterialAsset", "albedoTexture"), ("MaterialAsset", "normalTexture"),
                        ("MaterialAsset", "armTexture"), ("MaterialAsset", "emissionTexture"),
                        ("InstanceAsset", "mesh_uri"), ("InstanceAsset", "subscene_uri"),
                        ("ColorManagementData", "lutURI"), ("CameraAsset", "cameraProfileURI"),
                        ("EnvironmentMapAsset", "texture"), ("LightFieldAsset", "uri"), ("SceneAsset", "rootFolder")]:
        assert property_types(classes, owner, prop) == ("str", expected), prop


def property_types(classes, owner, prop):
    """What a property's getter returns and its setter takes, as the stub says."""
    getter, setter = [n for n in classes[owner].body if isinstance(n, ast.FunctionDef) and n.name == prop]
    (_, value) = setter.args.posonlyargs + setter.args.args
    return ast.unparse(getter.returns), ast.unparse(value.annotation)


def test_names_take_a_str_and_node_names_their_bytes_too():
    # A record's text is no path; a node name also comes as the bytes of the name
    # it matches.
    sdk_classes = Stub("kiv_py_sdk").classes()
    assert property_types(sdk_classes, "InstanceAsset", "name") == ("str", "str")
    assert property_types(sdk_classes, "MaterialAsset", "sampler") == ("str", "str")
    renderer_classes = Stub("kiv_py_renderer").classes()
    assert property_types(renderer_classes, "SceneReference", "nodeName") == ("str", "str | bytes")


def test_exported_enumeration_members_are_declared_as_members():
    # A type checker reads `sdk.Opacity | sdk.Clipping` as flags, not as ints.
    top = Stub("kiv_py_sdk").top
    for name in ("Opacity", "Off", "Anisotropy", "Transparent"):
        member = getattr(kiv_py_sdk, name)
        cls = type(member).__name__
        assert ast.unparse(top[name]) == f"{name}: {cls} = {cls}.{member.name}"


def test_the_install_puts_the_stubs_in_stub_only_packages(tmp_path):
    build = os.path.dirname(os.path.dirname(kiv_py_sdk.__file__))
    if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
        pytest.skip("the modules are installed, not built in a build tree")
    subprocess.run(["cmake", "--install", build, "--prefix", str(tmp_path)], check=True, capture_output=True)
    for name in MODULES:
        package = tmp_path / f"{name}-stubs"
        assert sorted(p.name for p in package.iterdir()) == ["__init__.pyi", "py.typed"]
        assert (package / "py.typed").read_text() == ""
        with open(os.path.join(build, "python", name + ".pyi"), encoding="utf-8") as f:
            assert (package / "__init__.pyi").read_text(encoding="utf-8") == f.read()
        assert not (tmp_path / f"{name}.pyi").exists()
