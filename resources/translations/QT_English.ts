<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>%1固件更新</source>
        <translation>%1 firmware update</translation>
    </message>
    <message>
        <source>发现%1设备固件</source>
        <translation>Found firmware for %1</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>固件更新失败</source>
        <translation>Firmware update failed</translation>
    </message>
    <message>
        <source>固件更新进度：</source>
        <translation>Firmware update progress:</translation>
    </message>
    <message>
        <source>在线更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>应用%1正在下载，请勿关闭窗口</source>
        <translation>App %1 is downloading, please do not close the window</translation>
    </message>
    <message>
        <source>应用%1运行中</source>
        <translation>App %1 is running</translation>
    </message>
    <message>
        <source>应用%1运行中，请关闭</source>
        <translation>Application %1 is running, please close it</translation>
    </message>
    <message>
        <source>应用下载中</source>
        <translation>App download in progress</translation>
    </message>
    <message>
        <source>应用下载失败</source>
        <translation>App download failed</translation>
    </message>
    <message>
        <source>应用安装失败</source>
        <translation>App installation failed</translation>
    </message>
    <message>
        <source>应用安装包无法安装，请联系服务商</source>
        <translation>The application package cannot be installed. Please contact the service provider.</translation>
    </message>
    <message>
        <source>磁盘空间不足，请清理磁盘后重试</source>
        <translation>Not enough disk space. Free some space and try again.</translation>
    </message>
    <message>
        <source>服务器返回错误，请稍后重试</source>
        <translation>The server answered with an error. Please try again later.</translation>
    </message>
    <message>
        <source>服务器无响应或拒绝连接，请稍后重试</source>
        <translation>The server does not answer or refuses the connection. Please try again later.</translation>
    </message>
    <message>
        <source>应用下载完成</source>
        <translation>App download completed</translation>
    </message>
    <message>
        <source>应用下载进度：%1%</source>
        <translation>App download progress:%1%</translation>
    </message>
    <message>
        <source>%1 / %2，剩余 %3</source>
        <translation>%1 / %2, %3 left</translation>
    </message>
    <message>
        <source>应用安装中</source>
        <translation>Installing the application</translation>
    </message>
    <message>
        <source>正在解压应用%1，请稍后</source>
        <translation>Unpacking %1, please wait</translation>
    </message>
    <message>
        <source>停止下载应用</source>
        <translation>Stops downloading the application</translation>
    </message>
    <message>
        <source>已下载的大小和剩余时间</source>
        <translation>Size downloaded and time left</translation>
    </message>
    <message>
        <source>应用启动中，请稍后</source>
        <translation>The application is starting, please wait</translation>
    </message>
    <message>
        <source>应用启动失败</source>
        <translation>App launch failed</translation>
    </message>
    <message>
        <source>当前设备型号为%1</source>
        <translation>The current device model is %1</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>prompt</translation>
    </message>
    <message>
        <source>无应用</source>
        <translation>no application</translation>
    </message>
    <message>
        <source>无数据</source>
        <translation>No Data</translation>
    </message>
    <message>
        <source>未检测到设备！</source>
        <translation>No device detected!</translation>
    </message>
    <message>
        <source>检测到有新版本软件，是否更新？</source>
        <translation>Detected a new version of software, would you like to update it?</translation>
    </message>
    <message>
        <source>检测成功</source>
        <translation>Detection successful</translation>
    </message>
    <message>
        <source>正在检测设备</source>
        <translation>Detecting device</translation>
    </message>
    <message>
        <source>正在退出固件更新，进入%1应用</source>
        <translation>Exiting firmware update, entering %1 application</translation>
    </message>
    <message>
        <source>此软件支持以下设备型号</source>
        <translation>The software supports the following device models. Click to enter the demo.</translation>
    </message>
    <message>
        <source>网络不可用，请检查你的网络设置</source>
        <translation>The network is unavailable, please check your network settings</translation>
    </message>
    <message>
        <source>设备不支持</source>
        <translation>Device not supported</translation>
    </message>
    <message>
        <source>设备版本：%1</source>
        <translation>Device version: %1</translation>
    </message>
    <message>
        <source>无网络连接</source>
        <translation>No network connection</translation>
    </message>
    <message>
        <source>请检查网络连接，网络恢复后程序会自动重试</source>
        <translation>Check the network connection. The program tries again when the network is back</translation>
    </message>
    <message>
        <source>无法连接服务器</source>
        <translation>Cannot reach the server</translation>
    </message>
    <message>
        <source>服务器无响应或拒绝连接，程序会自动重试</source>
        <translation>The server does not answer or refuses the connection. The program tries again by itself</translation>
    </message>
    <message>
        <source>服务器出错</source>
        <translation>Server error</translation>
    </message>
    <message>
        <source>服务器返回错误，程序会自动重试。如果问题持续，请联系服务商</source>
        <translation>The server answered with an error. The program tries again by itself; if this persists, contact the service provider</translation>
    </message>
    <message>
        <source>正在连接服务器</source>
        <translation>Connecting to the server</translation>
    </message>
    <message>
        <source>设备固件更新中，请勿关闭</source>
        <translation>Device firmware update, please do not close</translation>
    </message>
    <message>
        <source>设备固件更新完成，请稍后</source>
        <translation>Device firmware update completed, please wait</translation>
    </message>
    <message>
        <source>设备固件正在更新，现在退出会中断更新，设备可能因此无法正常工作。仍要退出吗？</source>
        <translation>The device firmware is being updated. Quitting now interrupts the update, and the device may then no longer work. Quit anyway?</translation>
    </message>
    <message>
        <source>正在更新设备固件，请勿关机或注销</source>
        <translation>Updating the device firmware: please do not shut down or log off</translation>
    </message>
    <message>
        <source>设备型号</source>
        <translation>Equipment model</translation>
    </message>
    <message>
        <source>请检查网络或者联系服务商</source>
        <translation>Please check the network or contact the service provider</translation>
    </message>
    <message>
        <source>请确保设备已经使用USB线连接到电脑</source>
        <translation>Please ensure that the device is connected to the computer using a USB cable</translation>
    </message>
    <message>
        <source>请稍后...</source>
        <translation>Please wait...</translation>
    </message>
    <message>
        <source>软件更新：</source>
        <translation>Software update:</translation>
    </message>
    <message>
        <source>重新检测</source>
        <translation>Retest</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>退出程序</source>
        <translation>Quits the program</translation>
    </message>
    <message>
        <source>最小化</source>
        <translation>Minimize</translation>
    </message>
    <message>
        <source>将窗口最小化</source>
        <translation>Minimizes the window</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>显示软件版本</source>
        <translation>Shows the software version</translation>
    </message>
    <message>
        <source>设备状态</source>
        <translation>Device status</translation>
    </message>
    <message>
        <source>状态详情</source>
        <translation>Status details</translation>
    </message>
    <message>
        <source>重新检测设备</source>
        <translation>Detects the device again</translation>
    </message>
    <message>
        <source>进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>检测、下载或固件更新的进度</source>
        <translation>Progress of the detection, download or firmware update</translation>
    </message>
    <message>
        <source>将新固件写入设备</source>
        <translation>Writes the new firmware to the device</translation>
    </message>
    <message>
        <source>不更新固件，启动应用</source>
        <translation>Skips the firmware update and starts the application</translation>
    </message>
    <message>
        <source>支持的设备型号</source>
        <translation>Supported device models</translation>
    </message>
    <message>
        <source>点击型号启动其应用的演示</source>
        <translation>Click a model to start its application as a demo</translation>
    </message>
    <message>
        <source>%1（演示）</source>
        <translation>%1 (demo)</translation>
    </message>
    <message>
        <source>启动%1应用的演示，无需连接设备</source>
        <translation>Starts the %1 application as a demo, without a device</translation>
    </message>
    <message>
        <source>无法打开设备</source>
        <translation>Cannot open the device</translation>
    </message>
    <message>
        <source>没有读写设备的权限，请按提示安装设备规则</source>
        <translation>No permission to use the device: install its device rule as the notice explains</translation>
    </message>
    <message>
        <source>设备被占用</source>
        <translation>Device in use</translation>
    </message>
    <message>
        <source>另一个程序正在使用设备，请关闭该程序后重试</source>
        <translation>Another program is using the device. Close it and try again</translation>
    </message>
    <message>
        <source>固件更新未完成，请重新连接设备后重试</source>
        <translation>The firmware update did not finish. Reconnect the device and try again</translation>
    </message>
    <message>
        <source>设备正在重启，最多还需%1秒</source>
        <translation>The device is restarting, at most %1 s left</translation>
    </message>
    <message>
        <source>当前版本%1</source>
        <translation>Current version %1</translation>
    </message>
    <message>
        <source>当前版本%1 → 新版本%2</source>
        <translation>Current version %1 → new version %2</translation>
    </message>
    <message>
        <source>固件更新成功</source>
        <translation>Firmware updated</translation>
    </message>
    <message>
        <source>设备现在的固件版本为%1，应用启动中，请稍后</source>
        <translation>The device now runs firmware %1. The application is starting, please wait</translation>
    </message>
    <message>
        <source>设备未重新连接</source>
        <translation>The device did not come back</translation>
    </message>
    <message>
        <source>请检查设备的USB连接后重试</source>
        <translation>Check the device&apos;s USB connection and try again</translation>
    </message>
    <message>
        <source>没有打开设备的权限：设备的 udev 规则尚未安装。
请将 packaging/69-korvane.rules 复制到 /etc/udev/rules.d/，运行 sudo udevadm control --reload，然后拔下设备并重新插入。
详见 README 的“Device access”一节。</source>
        <translation>No permission to open the device: its udev rule is not installed.
Copy packaging/69-korvane.rules to /etc/udev/rules.d/, run sudo udevadm control --reload, then unplug the device and plug it in again.
See the “Device access” section of the README.</translation>
    </message>
</context>
<context>
    <name>CheckUpgrade</name>
    <message>
        <source>提示</source>
        <translation>prompt</translation>
    </message>
    <message>
        <source>无法运行更新程序</source>
        <translation>Unable to run update program</translation>
    </message>
    <message>
        <source>检测到有新固件，是否更新？</source>
        <translation>Detected new firmware, would you like to update it?</translation>
    </message>
    <message>
        <source>检测到有新版本软件，是否更新？</source>
        <translation>Detected a new version of software, would you like to update it?</translation>
    </message>
    <message>
        <source>检测到有新版本软件。本程序由系统的软件包管理器安装，请使用软件包管理器更新。</source>
        <translation>A new version of the software is available. This program was installed by the system&apos;s package manager; please update it with the package manager.</translation>
    </message>
    <message>
        <source>软件更新</source>
        <translation>Software Update</translation>
    </message>
    <message>
        <source>运行更新程序失败</source>
        <translation>Failed to run update program</translation>
    </message>
</context>
<context>
    <name>AboutDlg</name>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>关闭此窗口</source>
        <translation>Closes this window</translation>
    </message>
</context>
<context>
    <name>KorvaneCli</name>
    <message>
        <source>向服务器查询设备是否有更新的固件</source>
        <translation>Asks the server whether newer firmware exists for the device</translation>
    </message>
    <message>
        <source>只用这个设备（设备列表中的路径）</source>
        <translation>Uses this device only (its path in the device list)</translation>
    </message>
    <message>
        <source>路径</source>
        <translation>PATH</translation>
    </message>
    <message>
        <source>没有更新的固件</source>
        <translation>No newer firmware</translation>
    </message>
    <message>
        <source>列出连接的设备</source>
        <translation>Lists the attached devices</translation>
    </message>
    <message>
        <source>列出支持的型号</source>
        <translation>Lists the supported models</translation>
    </message>
    <message>
        <source>KORVANE 设备的命令行：列出设备与型号，检查并更新固件。</source>
        <translation>Command line for KORVANE devices: lists devices and models, checks and updates firmware.</translation>
    </message>
    <message>
        <source>以 JSON 输出（格式见手册页）</source>
        <translation>Prints JSON (schema in the manual page)</translation>
    </message>
    <message>
        <source>使用上次保存的型号列表，不连接服务器</source>
        <translation>Uses the model list saved last time, without asking the server</translation>
    </message>
    <message>
        <source>可以打开</source>
        <translation>can be opened</translation>
    </message>
    <message>
        <source>命令：</source>
        <translation>Commands:</translation>
    </message>
    <message>
        <source>型号</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>型号列表来自上次保存的副本</source>
        <translation>Model list from the copy saved last time</translation>
    </message>
    <message>
        <source>多余的参数：%1</source>
        <translation>Unexpected argument: %1</translation>
    </message>
    <message>
        <source>把调试信息也写到标准错误输出</source>
        <translation>Also writes debug messages to standard error</translation>
    </message>
    <message>
        <source>无法连接服务器，或服务器拒绝了请求</source>
        <translation>The server cannot be reached or refused the request</translation>
    </message>
    <message>
        <source>显示本帮助</source>
        <translation>Displays this help</translation>
    </message>
    <message>
        <source>显示版本</source>
        <translation>Displays the version</translation>
    </message>
    <message>
        <source>未知命令：%1</source>
        <translation>Unknown command: %1</translation>
    </message>
    <message>
        <source>未知选项：%1</source>
        <translation>Unknown option: %1</translation>
    </message>
    <message>
        <source>每个命令的选项：%1 &lt;命令&gt; --help</source>
        <translation>Options of each command: %1 &lt;command&gt; --help</translation>
    </message>
    <message>
        <source>没有保存的型号列表</source>
        <translation>No model list has been saved</translation>
    </message>
    <message>
        <source>版本前缀</source>
        <translation>Version prefix</translation>
    </message>
    <message>
        <source>用法：%1 %2 [选项]</source>
        <translation>Usage: %1 %2 [options]</translation>
    </message>
    <message>
        <source>用法：%1 &lt;命令&gt; [选项]</source>
        <translation>Usage: %1 &lt;command&gt; [options]</translation>
    </message>
    <message>
        <source>请给出命令。</source>
        <translation>Please give a command.</translation>
    </message>
    <message>
        <source>输入“%1 --help”查看帮助。</source>
        <translation>Try '%1 --help' for more information.</translation>
    </message>
    <message>
        <source>选项 %1 缺少值</source>
        <translation>Option %1 needs a value</translation>
    </message>
    <message>
        <source>选项：</source>
        <translation>Options:</translation>
    </message>
    <message>
        <source>退出码：0 完成，1 失败，2 用法错误，3 没有设备，4 无权限或设备被占用，5 服务器不可达或拒绝，6 用户拒绝</source>
        <translation>Exit codes: 0 done, 1 failed, 2 usage error, 3 no device, 4 no access or device busy, 5 server unreachable or refused, 6 declined by the user</translation>
    </message>
    <message>
        <source>  %1 映像：%2 字节</source>
        <translation>  %1 image: %2 bytes</translation>
    </message>
    <message>
        <source>--all 不能与 %1 一起使用</source>
        <translation>--all cannot be used with %1</translation>
    </message>
    <message>
        <source>不再询问，直接更新</source>
        <translation>Updates without asking</translation>
    </message>
    <message>
        <source>不是可用的固件文件：%1</source>
        <translation>Not a usable firmware file: %1</translation>
    </message>
    <message>
        <source>从这个文件更新固件，而不是从服务器</source>
        <translation>Updates from this firmware file instead of the server</translation>
    </message>
    <message>
        <source>前面板</source>
        <translation>Front panel</translation>
    </message>
    <message>
        <source>剩余约%1</source>
        <translation>about %1 left</translation>
    </message>
    <message>
        <source>原版本</source>
        <translation>Old version</translation>
    </message>
    <message>
        <source>固件下载失败</source>
        <translation>The firmware download failed</translation>
    </message>
    <message>
        <source>固件已完整写入，设备正在重启。请稍后用“%1 devices”查看它的版本。</source>
        <translation>The firmware was written completely and the device is restarting. Check its version later with &apos;%1 devices&apos;.</translation>
    </message>
    <message>
        <source>固件已更新：%1 → %2</source>
        <translation>Firmware updated: %1 → %2</translation>
    </message>
    <message>
        <source>固件文件：%1（%2 字节）</source>
        <translation>Firmware file: %1 (%2 bytes)</translation>
    </message>
    <message>
        <source>将固件写入 %1（%2，版本 %3）？[y/N] </source>
        <translation>Write the firmware to %1 (%2, version %3)? [y/N] </translation>
    </message>
    <message>
        <source>已写入，未确认</source>
        <translation>Written, not confirmed</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>已取消：没有向设备发送任何数据</source>
        <translation>Cancelled: nothing was sent to the device</translation>
    </message>
    <message>
        <source>已是最新</source>
        <translation>Up to date</translation>
    </message>
    <message>
        <source>已更新</source>
        <translation>Updated</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>FILE</translation>
    </message>
    <message>
        <source>新版本</source>
        <translation>New version</translation>
    </message>
    <message>
        <source>无法在终端上确认：请加上 --yes</source>
        <translation>Cannot ask for confirmation without a terminal: add --yes</translation>
    </message>
    <message>
        <source>更新所有有新固件的设备</source>
        <translation>Updates every device the server offers newer firmware for</translation>
    </message>
    <message>
        <source>更新设备的固件</source>
        <translation>Updates a device&apos;s firmware</translation>
    </message>
    <message>
        <source>有设备没有更新成功</source>
        <translation>Not every device was updated</translation>
    </message>
    <message>
        <source>正在写入固件</source>
        <translation>Writing the firmware</translation>
    </message>
    <message>
        <source>正在写入固件，现在中断可能使设备没有可用的固件：写入结束后程序才会退出。</source>
        <translation>The firmware is being written; stopping now could leave the device without working firmware. The program ends once the transfer has ended.</translation>
    </message>
    <message>
        <source>正在确认设备……</source>
        <translation>Checking the device…</translation>
    </message>
    <message>
        <source>等待设备重新连接……</source>
        <translation>Waiting for the device to come back…</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>要更新以上设备的固件吗？[y/N] </source>
        <translation>Update the firmware of the devices above? [y/N] </translation>
    </message>
    <message>
        <source>设备</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>设备已重新连接，但无法识别</source>
        <translation>The device is back but could not be identified</translation>
    </message>
    <message>
        <source>设备已重新连接，正在读取版本……</source>
        <translation>The device is back; reading its version…</translation>
    </message>
    <message>
        <source>设备的回答与识别时不同，没有发送固件</source>
        <translation>The device no longer answers as it did when identified; nothing was sent</translation>
    </message>
    <message>
        <source>支持所需的信息：版本、设备、服务器、设置和日志</source>
        <translation>What a support case needs: versions, devices, server, settings and log</translation>
    </message>
    <message>
        <source>是</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>no</translation>
    </message>
    <message>
        <source>程序：%1 %2</source>
        <translation>Program: %1 %2</translation>
    </message>
    <message>
        <source>系统：%1，%2，%3</source>
        <translation>System: %1, %2, %3</translation>
    </message>
    <message>
        <source>设备：</source>
        <translation>Devices:</translation>
    </message>
    <message>
        <source>服务器：%1</source>
        <translation>Server: %1</translation>
    </message>
    <message>
        <source>应答：%1</source>
        <translation>Answers: %1</translation>
    </message>
    <message>
        <source>证书有效：%1</source>
        <translation>Certificate verifies: %1</translation>
    </message>
    <message>
        <source>设置：</source>
        <translation>Settings:</translation>
    </message>
    <message>
        <source>日志 %1（最后 %2 行）：</source>
        <translation>Log %1 (last %2 lines):</translation>
    </message>
</context>
</TS>
