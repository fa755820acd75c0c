<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES" sourcelanguage="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>%1固件更新</source>
        <translation>Firmware %1</translation>
    </message>
    <message>
        <source>发现%1设备固件</source>
        <translation>Firmware %1</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancelación</translation>
    </message>
    <message>
        <source>固件更新失败</source>
        <translation>Falló la actualización del firmware</translation>
    </message>
    <message>
        <source>固件更新进度：</source>
        <translation>Progreso de la actualización del firmware:</translation>
    </message>
    <message>
        <source>在线更新</source>
        <translation>Actualización</translation>
    </message>
    <message>
        <source>应用%1正在下载，请勿关闭窗口</source>
        <translation>La aplicación %1 se está descargando, no cierre la ventana</translation>
    </message>
    <message>
        <source>应用%1运行中</source>
        <translation>La aplicación %1 está en funcionamiento</translation>
    </message>
    <message>
        <source>应用%1运行中，请关闭</source>
        <translation>La aplicación %1 está en funcionamiento, por favor cierre</translation>
    </message>
    <message>
        <source>应用下载中</source>
        <translation>En la descarga de la aplicación</translation>
    </message>
    <message>
        <source>应用下载失败</source>
        <translation>Falló la descarga de la aplicación</translation>
    </message>
    <message>
        <source>应用安装失败</source>
        <translation>Error al instalar la aplicación</translation>
    </message>
    <message>
        <source>应用安装包无法安装，请联系服务商</source>
        <translation>El paquete de la aplicación no se puede instalar. Póngase en contacto con el proveedor del servicio.</translation>
    </message>
    <message>
        <source>磁盘空间不足，请清理磁盘后重试</source>
        <translation>No hay espacio suficiente en el disco. Libere espacio e inténtelo de nuevo.</translation>
    </message>
    <message>
        <source>服务器返回错误，请稍后重试</source>
        <translation>El servidor respondió con un error. Inténtelo de nuevo más tarde.</translation>
    </message>
    <message>
        <source>服务器无响应或拒绝连接，请稍后重试</source>
        <translation>El servidor no responde o rechaza la conexión. Inténtelo de nuevo más tarde.</translation>
    </message>
    <message>
        <source>应用下载完成</source>
        <translation>Se completa la descarga de la aplicación</translation>
    </message>
    <message>
        <source>应用下载进度：%1%</source>
        <translation>Progreso de la descarga de la aplicación %1%</translation>
    </message>
    <message>
        <source>%1 / %2，剩余 %3</source>
        <translation>%1 / %2, quedan %3</translation>
    </message>
    <message>
        <source>应用安装中</source>
        <translation>Instalando la aplicación</translation>
    </message>
    <message>
        <source>正在解压应用%1，请稍后</source>
        <translation>Descomprimiendo %1, espere por favor</translation>
    </message>
    <message>
        <source>停止下载应用</source>
        <translation>Detiene la descarga de la aplicación</translation>
    </message>
    <message>
        <source>已下载的大小和剩余时间</source>
        <translation>Tamaño descargado y tiempo restante</translation>
    </message>
    <message>
        <source>应用启动中，请稍后</source>
        <translation>La aplicación está en marcha, por favor espere</translation>
    </message>
    <message>
        <source>应用启动失败</source>
        <translation>Falló el lanzamiento de la aplicación</translation>
    </message>
    <message>
        <source>当前设备型号为%1</source>
        <translation>El modelo actual del equipo es %1</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Consejos</translation>
    </message>
    <message>
        <source>无应用</source>
        <translation>Sin aplicación</translation>
    </message>
    <message>
        <source>无数据</source>
        <translation>Sin datos</translation>
    </message>
    <message>
        <source>未检测到设备！</source>
        <translation>¡No se ha detectado el dispositivo!</translation>
    </message>
    <message>
        <source>检测到有新版本软件，是否更新？</source>
        <translation>¿Se ha detectado una nueva versión del software, ¿ se actualiza?</translation>
    </message>
    <message>
        <source>检测成功</source>
        <translation>Detección exitosa</translation>
    </message>
    <message>
        <source>正在检测设备</source>
        <translation>Se está detectando el dispositivo</translation>
    </message>
    <message>
        <source>正在退出固件更新，进入%1应用</source>
        <translation>Saliendo de la actualización del firmware, entrando en la aplicación %1</translation>
    </message>
    <message>
        <source>此软件支持以下设备型号</source>
        <translation>El software admite los siguientes modelos, haga clic en la demostración</translation>
    </message>
    <message>
        <source>网络不可用，请检查你的网络设置</source>
        <translation>La red no está disponible, compruebe la configuración de su red</translation>
    </message>
    <message>
        <source>设备不支持</source>
        <translation>El dispositivo no admite</translation>
    </message>
    <message>
        <source>设备版本：%1</source>
        <translation>Versión del dispositivo: %1</translation>
    </message>
    <message>
        <source>无网络连接</source>
        <translation>Sin conexión de red</translation>
    </message>
    <message>
        <source>请检查网络连接，网络恢复后程序会自动重试</source>
        <translation>Compruebe la conexión de red. El programa lo intentará de nuevo cuando vuelva la red</translation>
    </message>
    <message>
        <source>无法连接服务器</source>
        <translation>No se puede conectar con el servidor</translation>
    </message>
    <message>
        <source>服务器无响应或拒绝连接，程序会自动重试</source>
        <translation>El servidor no responde o rechaza la conexión. El programa lo intentará de nuevo automáticamente</translation>
    </message>
    <message>
        <source>服务器出错</source>
        <translation>Error del servidor</translation>
    </message>
    <message>
        <source>服务器返回错误，程序会自动重试。如果问题持续，请联系服务商</source>
        <translation>El servidor respondió con un error. El programa lo intentará de nuevo automáticamente; si persiste, contacte con el proveedor de servicios</translation>
    </message>
    <message>
        <source>正在连接服务器</source>
        <translation>Conectando con el servidor</translation>
    </message>
    <message>
        <source>设备固件更新中，请勿关闭</source>
        <translation>En la actualización del firmware del dispositivo, no cierre</translation>
    </message>
    <message>
        <source>设备固件更新完成，请稍后</source>
        <translation>Se completa la actualización del firmware del dispositivo, por favor espere</translation>
    </message>
    <message>
        <source>设备固件正在更新，现在退出会中断更新，设备可能因此无法正常工作。仍要退出吗？</source>
        <translation>Se está actualizando el firmware del dispositivo. Si sale ahora, la actualización se interrumpirá y es posible que el dispositivo deje de funcionar. ¿Desea salir de todos modos?</translation>
    </message>
    <message>
        <source>正在更新设备固件，请勿关机或注销</source>
        <translation>Actualizando el firmware del dispositivo: no apague el equipo ni cierre la sesión</translation>
    </message>
    <message>
        <source>设备型号</source>
        <translation>Modelo de equipo</translation>
    </message>
    <message>
        <source>请检查网络或者联系服务商</source>
        <translation>Por favor, compruebe la red o Póngase en contacto con el proveedor de servicios.</translation>
    </message>
    <message>
        <source>请确保设备已经使用USB线连接到电脑</source>
        <translation>Asegúrese de que el dispositivo ya está conectado al ordenador con un cable USB</translation>
    </message>
    <message>
        <source>请稍后...</source>
        <translation>Por favor, espere.</translation>
    </message>
    <message>
        <source>软件更新：</source>
        <translation>Actualización del software:</translation>
    </message>
    <message>
        <source>重新检测</source>
        <translation>Redetección</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Reinterpretar</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Cerrar</translation>
    </message>
    <message>
        <source>退出程序</source>
        <translation>Cierra el programa</translation>
    </message>
    <message>
        <source>最小化</source>
        <translation>Minimizar</translation>
    </message>
    <message>
        <source>将窗口最小化</source>
        <translation>Minimiza la ventana</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>Acerca de</translation>
    </message>
    <message>
        <source>显示软件版本</source>
        <translation>Muestra la versión del software</translation>
    </message>
    <message>
        <source>设备状态</source>
        <translation>Estado del dispositivo</translation>
    </message>
    <message>
        <source>状态详情</source>
        <translation>Detalles del estado</translation>
    </message>
    <message>
        <source>重新检测设备</source>
        <translation>Vuelve a detectar el dispositivo</translation>
    </message>
    <message>
        <source>进度</source>
        <translation>Progreso</translation>
    </message>
    <message>
        <source>检测、下载或固件更新的进度</source>
        <translation>Progreso de la detección, la descarga o la actualización del firmware</translation>
    </message>
    <message>
        <source>将新固件写入设备</source>
        <translation>Escribe el nuevo firmware en el dispositivo</translation>
    </message>
    <message>
        <source>不更新固件，启动应用</source>
        <translation>Omite la actualización del firmware e inicia la aplicación</translation>
    </message>
    <message>
        <source>支持的设备型号</source>
        <translation>Modelos de dispositivo admitidos</translation>
    </message>
    <message>
        <source>点击型号启动其应用的演示</source>
        <translation>Haga clic en un modelo para iniciar su aplicación en modo de demostración</translation>
    </message>
    <message>
        <source>%1（演示）</source>
        <translation>%1 (demostración)</translation>
    </message>
    <message>
        <source>启动%1应用的演示，无需连接设备</source>
        <translation>Inicia la aplicación %1 en modo de demostración, sin dispositivo</translation>
    </message>
    <message>
        <source>无法打开设备</source>
        <translation>No se puede abrir el dispositivo</translation>
    </message>
    <message>
        <source>没有读写设备的权限，请按提示安装设备规则</source>
        <translation>Sin permiso para usar el dispositivo: instale su regla como indica el aviso</translation>
    </message>
    <message>
        <source>设备被占用</source>
        <translation>Dispositivo en uso</translation>
    </message>
    <message>
        <source>另一个程序正在使用设备，请关闭该程序后重试</source>
        <translation>Otro programa está usando el dispositivo. Ciérrelo y vuelva a intentarlo</translation>
    </message>
    <message>
        <source>固件更新未完成，请重新连接设备后重试</source>
        <translation>La actualización del firmware no terminó. Vuelva a conectar el dispositivo e inténtelo de nuevo</translation>
    </message>
    <message>
        <source>设备正在重启，最多还需%1秒</source>
        <translation>El dispositivo se está reiniciando, quedan como máximo %1 s</translation>
    </message>
    <message>
        <source>当前版本%1</source>
        <translation>Versión actual %1</translation>
    </message>
    <message>
        <source>当前版本%1 → 新版本%2</source>
        <translation>Versión actual %1 → nueva versión %2</translation>
    </message>
    <message>
        <source>固件更新成功</source>
        <translation>Firmware actualizado</translation>
    </message>
    <message>
        <source>设备现在的固件版本为%1，应用启动中，请稍后</source>
        <translation>El dispositivo funciona ahora con el firmware %1. La aplicación se está iniciando, por favor espere</translation>
    </message>
    <message>
        <source>设备未重新连接</source>
        <translation>El dispositivo no volvió a conectarse</translation>
    </message>
    <message>
        <source>请检查设备的USB连接后重试</source>
        <translation>Compruebe la conexión USB del dispositivo y vuelva a intentarlo</translation>
    </message>
    <message>
        <source>没有打开设备的权限：设备的 udev 规则尚未安装。
请将 packaging/69-korvane.rules 复制到 /etc/udev/rules.d/，运行 sudo udevadm control --reload，然后拔下设备并重新插入。
详见 README 的“Device access”一节。</source>
        <translation>Sin permiso para abrir el dispositivo: su regla de udev no está instalada.
Copie packaging/69-korvane.rules en /etc/udev/rules.d/, ejecute sudo udevadm control --reload y después desconecte el dispositivo y vuelva a conectarlo.
Consulte la sección “Device access” del README.</translation>
    </message>
</context>
<context>
    <name>CheckUpgrade</name>
    <message>
        <source>提示</source>
        <translation>Consejos</translation>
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
        <translation>¿Se ha detectado una nueva versión del software, ¿ se actualiza?</translation>
    </message>
    <message>
        <source>检测到有新版本软件。本程序由系统的软件包管理器安装，请使用软件包管理器更新。</source>
        <translation>Hay una nueva versión del software. Este programa se instaló con el gestor de paquetes del sistema; actualícelo con el gestor de paquetes.</translation>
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
    <name>DataCommunication</name>
    <message>
        <source>擦除中...</source>
        <translation>Borrar en</translation>
    </message>
    <message>
        <source>连接Usb</source>
        <translation>Conectar con USB</translation>
    </message>
</context>
<context>
    <name>AboutDlg</name>
    <message>
        <source>关闭</source>
        <translation>Cerrar</translation>
    </message>
    <message>
        <source>关闭此窗口</source>
        <translation>Cierra esta ventana</translation>
    </message>
</context>
<context>
    <name>KorvaneCli</name>
    <message>
        <source>向服务器查询设备是否有更新的固件</source>
        <translation>Pregunta al servidor si hay firmware más reciente para el dispositivo</translation>
    </message>
    <message>
        <source>只用这个设备（设备列表中的路径）</source>
        <translation>Usa solo este dispositivo (su ruta en la lista de dispositivos)</translation>
    </message>
    <message>
        <source>路径</source>
        <translation>RUTA</translation>
    </message>
    <message>
        <source>没有更新的固件</source>
        <translation>No hay firmware más reciente</translation>
    </message>
    <message>
        <source>列出连接的设备</source>
        <translation>Lista los dispositivos conectados</translation>
    </message>
    <message>
        <source>列出支持的型号</source>
        <translation>Lista los modelos compatibles</translation>
    </message>
    <message>
        <source>KORVANE 设备的命令行：列出设备与型号，检查并更新固件。</source>
        <translation>Línea de órdenes para dispositivos KORVANE: lista dispositivos y modelos, comprueba y actualiza el firmware.</translation>
    </message>
    <message>
        <source>以 JSON 输出（格式见手册页）</source>
        <translation>Escribe JSON (esquema en la página del manual)</translation>
    </message>
    <message>
        <source>使用上次保存的型号列表，不连接服务器</source>
        <translation>Usa la lista de modelos guardada la última vez, sin consultar al servidor</translation>
    </message>
    <message>
        <source>可以打开</source>
        <translation>se puede abrir</translation>
    </message>
    <message>
        <source>命令：</source>
        <translation>Órdenes:</translation>
    </message>
    <message>
        <source>型号</source>
        <translation>Modelo</translation>
    </message>
    <message>
        <source>型号列表来自上次保存的副本</source>
        <translation>Lista de modelos de la copia guardada la última vez</translation>
    </message>
    <message>
        <source>多余的参数：%1</source>
        <translation>Argumento inesperado: %1</translation>
    </message>
    <message>
        <source>把调试信息也写到标准错误输出</source>
        <translation>Escribe también los mensajes de depuración en la salida de error</translation>
    </message>
    <message>
        <source>无法连接服务器，或服务器拒绝了请求</source>
        <translation>No se puede contactar con el servidor o rechazó la petición</translation>
    </message>
    <message>
        <source>显示本帮助</source>
        <translation>Muestra esta ayuda</translation>
    </message>
    <message>
        <source>显示版本</source>
        <translation>Muestra la versión</translation>
    </message>
    <message>
        <source>未知命令：%1</source>
        <translation>Orden desconocida: %1</translation>
    </message>
    <message>
        <source>未知选项：%1</source>
        <translation>Opción desconocida: %1</translation>
    </message>
    <message>
        <source>每个命令的选项：%1 &lt;命令&gt; --help</source>
        <translation>Opciones de cada orden: %1 &lt;orden&gt; --help</translation>
    </message>
    <message>
        <source>没有保存的型号列表</source>
        <translation>No hay ninguna lista de modelos guardada</translation>
    </message>
    <message>
        <source>版本前缀</source>
        <translation>Prefijo de versión</translation>
    </message>
    <message>
        <source>用法：%1 %2 [选项]</source>
        <translation>Uso: %1 %2 [opciones]</translation>
    </message>
    <message>
        <source>用法：%1 &lt;命令&gt; [选项]</source>
        <translation>Uso: %1 &lt;orden&gt; [opciones]</translation>
    </message>
    <message>
        <source>请给出命令。</source>
        <translation>Indique una orden.</translation>
    </message>
    <message>
        <source>输入“%1 --help”查看帮助。</source>
        <translation>Pruebe «%1 --help» para más información.</translation>
    </message>
    <message>
        <source>选项 %1 缺少值</source>
        <translation>A la opción %1 le falta un valor</translation>
    </message>
    <message>
        <source>选项：</source>
        <translation>Opciones:</translation>
    </message>
    <message>
        <source>退出码：0 完成，1 失败，2 用法错误，3 没有设备，4 无权限或设备被占用，5 服务器不可达或拒绝，6 用户拒绝</source>
        <translation>Códigos de salida: 0 hecho, 1 fallo, 2 error de uso, 3 sin dispositivo, 4 sin acceso o dispositivo ocupado, 5 servidor inaccesible o rechazado, 6 rechazado por el usuario</translation>
    </message>
    <message>
        <source>  %1 映像：%2 字节</source>
        <translation>  Imagen %1: %2 bytes</translation>
    </message>
    <message>
        <source>--all 不能与 %1 一起使用</source>
        <translation>--all no se puede usar con %1</translation>
    </message>
    <message>
        <source>不再询问，直接更新</source>
        <translation>Actualiza sin preguntar</translation>
    </message>
    <message>
        <source>不是可用的固件文件：%1</source>
        <translation>No es un archivo de firmware utilizable: %1</translation>
    </message>
    <message>
        <source>从这个文件更新固件，而不是从服务器</source>
        <translation>Actualiza desde este archivo de firmware en lugar del servidor</translation>
    </message>
    <message>
        <source>前面板</source>
        <translation>Panel frontal</translation>
    </message>
    <message>
        <source>剩余约%1</source>
        <translation>quedan unos %1</translation>
    </message>
    <message>
        <source>原版本</source>
        <translation>Versión anterior</translation>
    </message>
    <message>
        <source>固件下载失败</source>
        <translation>Falló la descarga del firmware</translation>
    </message>
    <message>
        <source>固件已完整写入，设备正在重启。请稍后用“%1 devices”查看它的版本。</source>
        <translation>El firmware se escribió por completo y el dispositivo se está reiniciando. Compruebe su versión más tarde con «%1 devices».</translation>
    </message>
    <message>
        <source>固件已更新：%1 → %2</source>
        <translation>Firmware actualizado: %1 → %2</translation>
    </message>
    <message>
        <source>固件文件：%1（%2 字节）</source>
        <translation>Archivo de firmware: %1 (%2 bytes)</translation>
    </message>
    <message>
        <source>将固件写入 %1（%2，版本 %3）？[y/N] </source>
        <translation>¿Escribir el firmware en %1 (%2, versión %3)? [s/N] </translation>
    </message>
    <message>
        <source>已写入，未确认</source>
        <translation>Escrito, sin confirmar</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelado</translation>
    </message>
    <message>
        <source>已取消：没有向设备发送任何数据</source>
        <translation>Cancelado: no se envió nada al dispositivo</translation>
    </message>
    <message>
        <source>已是最新</source>
        <translation>Al día</translation>
    </message>
    <message>
        <source>已更新</source>
        <translation>Actualizado</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>ARCHIVO</translation>
    </message>
    <message>
        <source>新版本</source>
        <translation>Versión nueva</translation>
    </message>
    <message>
        <source>无法在终端上确认：请加上 --yes</source>
        <translation>No se puede pedir confirmación sin un terminal: añada --yes</translation>
    </message>
    <message>
        <source>更新所有有新固件的设备</source>
        <translation>Actualiza todos los dispositivos para los que el servidor ofrece firmware más reciente</translation>
    </message>
    <message>
        <source>更新设备的固件</source>
        <translation>Actualiza el firmware de un dispositivo</translation>
    </message>
    <message>
        <source>有设备没有更新成功</source>
        <translation>No se actualizaron todos los dispositivos</translation>
    </message>
    <message>
        <source>正在写入固件</source>
        <translation>Escribiendo el firmware</translation>
    </message>
    <message>
        <source>正在写入固件，现在中断可能使设备没有可用的固件：写入结束后程序才会退出。</source>
        <translation>Se está escribiendo el firmware; detenerlo ahora podría dejar el dispositivo sin firmware que funcione. El programa terminará cuando acabe la transferencia.</translation>
    </message>
    <message>
        <source>正在确认设备……</source>
        <translation>Comprobando el dispositivo…</translation>
    </message>
    <message>
        <source>等待设备重新连接……</source>
        <translation>Esperando a que el dispositivo vuelva…</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Resultado</translation>
    </message>
    <message>
        <source>要更新以上设备的固件吗？[y/N] </source>
        <translation>¿Actualizar el firmware de los dispositivos anteriores? [s/N] </translation>
    </message>
    <message>
        <source>设备</source>
        <translation>Dispositivo</translation>
    </message>
    <message>
        <source>设备已重新连接，但无法识别</source>
        <translation>El dispositivo ha vuelto pero no se pudo identificar</translation>
    </message>
    <message>
        <source>设备已重新连接，正在读取版本……</source>
        <translation>El dispositivo ha vuelto; leyendo su versión…</translation>
    </message>
    <message>
        <source>设备的回答与识别时不同，没有发送固件</source>
        <translation>El dispositivo ya no responde como al identificarlo; no se envió nada</translation>
    </message>
    <message>
        <source>支持所需的信息：版本、设备、服务器、设置和日志</source>
        <translation>Lo que necesita un caso de soporte: versiones, dispositivos, servidor, ajustes y registro</translation>
    </message>
    <message>
        <source>是</source>
        <translation>sí</translation>
    </message>
    <message>
        <source>否</source>
        <translation>no</translation>
    </message>
    <message>
        <source>程序：%1 %2</source>
        <translation>Programa: %1 %2</translation>
    </message>
    <message>
        <source>系统：%1，%2，%3</source>
        <translation>Sistema: %1, %2, %3</translation>
    </message>
    <message>
        <source>设备：</source>
        <translation>Dispositivos:</translation>
    </message>
    <message>
        <source>服务器：%1</source>
        <translation>Servidor: %1</translation>
    </message>
    <message>
        <source>应答：%1</source>
        <translation>Responde: %1</translation>
    </message>
    <message>
        <source>证书有效：%1</source>
        <translation>Certificado válido: %1</translation>
    </message>
    <message>
        <source>设置：</source>
        <translation>Ajustes:</translation>
    </message>
    <message>
        <source>日志 %1（最后 %2 行）：</source>
        <translation>Registro %1 (últimas %2 líneas):</translation>
    </message>
</context>
</TS>
