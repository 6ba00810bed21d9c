"""The wheel carries the library and pixhost for one platform but no Python
extension, and is tagged py3-none-<platform>."""
from setuptools import setup
from wheel.bdist_wheel import bdist_wheel, get_platform


class PlatformWheel(bdist_wheel):
    def get_tag(self) -> tuple:
        platform = get_platform(self.bdist_dir).replace("-", "_").replace(".", "_")
        return "py3", "none", platform


setup(cmdclass={"bdist_wheel": PlatformWheel})
