"""Author a small scene with kiv_py_sdk and save it as a scene file.

The scene has a floor, three primitives with material overrides, a camera and a
sun light. Usage:

    python examples/author_scene.py [output.json]
"""

import sys

import kiv_py_sdk as sdk


def add_primitive(scene, index, name, shape, position, scale, color, uuid=None, roughness=0.4):
    """Instance `index` of the scene becomes a primitive with a material override:
    its albedo colour and, unless roughness is None, its perceptual roughness."""
    inst = scene.get_instance(index)
    inst.uuid = sdk.generate_uuid() if uuid is None else uuid
    inst.name = name
    inst.type = sdk.EInstanceType.Primitive
    inst.primitive_type = shape
    inst.position = sdk.float3(*position)
    inst.scale = sdk.float3(*scale)
    # Only the fields whose property bit is set override the primitive's material.
    inst.matOverride.albedoColor = sdk.float4(*color, 1.0)
    properties = sdk.EMaterialProperty.AlbedoColor
    if roughness is not None:
        inst.matOverride.perceptualRoughness = roughness
        properties |= sdk.EMaterialProperty.PerceptualRoughness
    inst.matOverride.set_properties(properties)
    scene.set_instance(index, inst)


def add_sun(scene, direction=(-0.3, -1, -0.4), lux=3.0):
    """The scene's one light: a directional sun shining along `direction`."""
    scene.light_resize(1)
    sun = scene.get_light(0)
    sun.uuid = sdk.generate_uuid()
    sun.type = sdk.ELightType.Directional
    sun.directional_direction = sdk.float3(*direction)
    sun.intensity = lux
    sun.unit = sdk.ELightUnit.Lux
    scene.set_light(0, sun)


def author(path):
    scene = sdk.SceneAsset()
    scene.instance_resize(4)
    P = sdk.EPrimitiveType
    # The primitives have unit sizes: a box of edge 1, a sphere of radius 1, a capsule
    # of radius 1 whose poles are 2 from its centre. Each stands on the floor (y = 0).
    add_primitive(scene, 0, "floor", P.Plane, (0, 0, 0), (20, 1, 20), (0.6, 0.6, 0.6))
    add_primitive(scene, 1, "ball", P.Sphere, (-1.5, 0.5, 0), (0.5, 0.5, 0.5), (0.8, 0.1, 0.1))
    add_primitive(scene, 2, "crate", P.Box, (0, 0.5, -1), (1, 1, 1), (0.7, 0.5, 0.2))
    add_primitive(scene, 3, "pill", P.Capsule, (1.5, 1, 0), (0.5, 0.5, 0.5), (0.1, 0.3, 0.8))

    scene.camera_resize(1)
    camera = scene.get_camera(0)
    camera.uuid = sdk.generate_uuid()
    camera.position = sdk.float3(0, 1.5, 6)
    # A camera's rotation turns world directions into the camera's view (x right,
    # y up, looking down -z): a rotation of +10 degrees about x lifts what lies ahead,
    # so the camera looks 10 degrees down.
    camera.rotation = sdk.quaternion(0.0872, 0, 0, 0.9962)
    camera.resolution = sdk.uint2(1280, 720)
    camera.antiAliasing = sdk.EAntiAliasing.SMAA
    scene.set_camera(0, camera)

    add_sun(scene)

    sdk.export_scene_file(path, scene)
    # A scene's version is that of the file it was read from: the one made here has
    # none yet (it reads 4294967295); read back, the file's says 1.
    saved = sdk.SceneAsset()
    if not sdk.import_scene_file(path, saved):
        sys.exit(f"{path}: the scene written could not be read back")
    print(f"wrote {path}: {saved!r}")


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "author_scene.json"
    sdk.startup()
    try:
        author(path)
    finally:
        sdk.shutdown()


if __name__ == "__main__":
    main()
