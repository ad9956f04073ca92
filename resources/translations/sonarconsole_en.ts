<?xml version='1.0' encoding='utf-8'?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CoverageMap</name>
    <message>
        <source>网格: </source>
        <translation>Cell: </translation>
    </message>
    <message>
        <source>符合</source>
        <translation>Compliant</translation>
    </message>
    <message>
        <source>不符合</source>
        <translation>Not compliant</translation>
    </message>
    <message>
        <source>漏测</source>
        <translation>Holiday</translation>
    </message>
    <message>
        <source>深度</source>
        <translation>Depth</translation>
    </message>
    <message>
        <source>垂直不确定度 (95%)</source>
        <translation>Vertical uncertainty (95 %)</translation>
    </message>
    <message>
        <source>测点密度</source>
        <translation>Sounding density</translation>
    </message>
    <message>
        <source>IHO S-44 符合性</source>
        <translation>IHO S-44 compliance</translation>
    </message>
    <message>
        <source>专属级</source>
        <translation>Exclusive Order</translation>
    </message>
    <message>
        <source>特级</source>
        <translation>Special Order</translation>
    </message>
    <message>
        <source>1a 级</source>
        <translation>Order 1a</translation>
    </message>
    <message>
        <source>1b 级</source>
        <translation>Order 1b</translation>
    </message>
    <message>
        <source>2 级</source>
        <translation>Order 2</translation>
    </message>
    <message>
        <source>网格: 自动</source>
        <translation>Cell: auto</translation>
    </message>
    <message>
        <source>网格大小</source>
        <translation>Cell size</translation>
    </message>
    <message>
        <source>跟随船</source>
        <translation>Follow ship</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>等待定位和测深数据</source>
        <translation>Waiting for positions and soundings</translation>
    </message>
    <message>
        <source>%1: %2 % 符合 (%3 个网格 %4, %5 处漏测)</source>
        <translation>%1: %2 % compliant (%3 cells of %4, %5 holidays)</translation>
    </message>
</context>
<context>
    <name>CheckSenorDataDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>数据检查(请先检查ZDA数据)</source>
        <translation>Data check (check ZDA first)</translation>
    </message>
    <message>
        <source>波特率：</source>
        <translation>Baud rate:</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Zelph多波束显控软件</source>
        <translation>Zelph Multibeam Console</translation>
    </message>
    <message>
        <source>数据回放</source>
        <translation>Playback</translation>
    </message>
    <message>
        <source>实时采集</source>
        <translation>Live survey</translation>
    </message>
    <message>
        <source>V1.3.0</source>
        <translation>V1.3.0</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=" font-weight:600; color:#ffffff;"&gt;语言(Lauguage)：&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=" font-weight:600; color:#ffffff;"&gt;Language:&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>数据采集</source>
        <translation>Survey</translation>
    </message>
    <message>
        <source>数据野外采集模式</source>
        <translation>Field survey mode</translation>
    </message>
    <message>
        <source>数据回放模式</source>
        <translation>Playback mode</translation>
    </message>
</context>
<context>
    <name>ToolPage</name>
    <message>
        <source>主界面</source>
        <translation>Main view</translation>
    </message>
    <message>
        <source>姿态图像</source>
        <translation>Attitude plot</translation>
    </message>
    <message>
        <source>侧扫图像</source>
        <translation>Side scan</translation>
    </message>
    <message>
        <source>常用参数</source>
        <translation>Common</translation>
    </message>
    <message>
        <source>图像显示</source>
        <translation>Image display</translation>
    </message>
    <message>
        <source>滤波</source>
        <translation>Filters</translation>
    </message>
    <message>
        <source>常用参数设置</source>
        <translation>Common settings</translation>
    </message>
    <message>
        <source>高级参数设置</source>
        <translation>Advanced settings</translation>
    </message>
    <message>
        <source>版本信息</source>
        <translation>Version</translation>
    </message>
</context>
<context>
    <name>UiPlaySurvey</name>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>正在连接...</source>
        <translation>Connecting...</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>回放中: </source>
        <translation>Playing: </translation>
    </message>
    <message>
        <source>回放暂停: </source>
        <translation>Paused: </translation>
    </message>
    <message>
        <source>回放结束: </source>
        <translation>Played to the end: </translation>
    </message>
    <message>
        <source>已打开: </source>
        <translation>Opened: </translation>
    </message>
    <message>
        <source>未打开数据</source>
        <translation>No file open</translation>
    </message>
    <message>
        <source>Zelph6530显控软件</source>
        <translation>Zelph6530 Console</translation>
    </message>
    <message>
        <source>声纳图像</source>
        <translation>Sonar image</translation>
    </message>
    <message>
        <source>传感器图像</source>
        <translation>Sensor plot</translation>
    </message>
    <message>
        <source>横摇曲线</source>
        <translation>Roll curve</translation>
    </message>
    <message>
        <source>纵摇曲线</source>
        <translation>Pitch curve</translation>
    </message>
    <message>
        <source>升沉曲线</source>
        <translation>Heave curve</translation>
    </message>
    <message>
        <source>侧扫图像</source>
        <translation>Side scan</translation>
    </message>
    <message>
        <source>小片图像</source>
        <translation>Snippets</translation>
    </message>
    <message>
        <source>波束个数</source>
        <translation>Beams</translation>
    </message>
    <message>
        <source>测量模式</source>
        <translation>Survey mode</translation>
    </message>
    <message>
        <source>等角模式</source>
        <translation>Equal angle</translation>
    </message>
    <message>
        <source>等距模式</source>
        <translation>Equal distance</translation>
    </message>
    <message>
        <source>表面声速(m/s)</source>
        <translation>Surface velocity (m/s)</translation>
    </message>
    <message>
        <source>自动声速</source>
        <translation>Auto velocity</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>波束开角</source>
        <translation>Swath angle</translation>
    </message>
    <message>
        <source>启用</source>
        <translation>Enable</translation>
    </message>
    <message>
        <source>颜色方案</source>
        <translation>Colour scheme</translation>
    </message>
    <message>
        <source>彩虹色（常用）</source>
        <translation>Rainbow (usual)</translation>
    </message>
    <message>
        <source>棕黄色</source>
        <translation>Brown-yellow</translation>
    </message>
    <message>
        <source>红黄色</source>
        <translation>Red-yellow</translation>
    </message>
    <message>
        <source>黑蓝色</source>
        <translation>Black-blue</translation>
    </message>
    <message>
        <source>底跟踪点大小</source>
        <translation>Bottom point size</translation>
    </message>
    <message>
        <source>滤波点大小</source>
        <translation>Quality point size</translation>
    </message>
    <message>
        <source>显示</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>对比度</source>
        <translation>Contrast</translation>
    </message>
    <message>
        <source>旁瓣消除比列</source>
        <translation>Side-lobe ratio</translation>
    </message>
    <message>
        <source>质量滤波</source>
        <translation>Quality filter</translation>
    </message>
    <message>
        <source>滤波强度</source>
        <translation>Filter strength</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>Mid</source>
        <translation>Mid</translation>
    </message>
    <message>
        <source>High</source>
        <translation>High</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>门限阈值</source>
        <translation>Depth gate</translation>
    </message>
    <message>
        <source>最小门限</source>
        <translation>Gate minimum</translation>
    </message>
    <message>
        <source>最大门限</source>
        <translation>Gate maximum</translation>
    </message>
    <message>
        <source>量程(m)</source>
        <translation>Range (m)</translation>
    </message>
    <message>
        <source>自动量程</source>
        <translation>Auto range</translation>
    </message>
    <message>
        <source>增益</source>
        <translation>Gain</translation>
    </message>
    <message>
        <source>自动增益</source>
        <translation>Auto gain</translation>
    </message>
    <message>
        <source>吸收</source>
        <translation>Absorption</translation>
    </message>
    <message>
        <source>扩散</source>
        <translation>Spreading</translation>
    </message>
    <message>
        <source>脉冲档位</source>
        <translation>Pulse</translation>
    </message>
    <message>
        <source>短脉宽</source>
        <translation>Short pulse</translation>
    </message>
    <message>
        <source>中等脉宽</source>
        <translation>Middle pulse</translation>
    </message>
    <message>
        <source>长脉宽</source>
        <translation>Long pulse</translation>
    </message>
    <message>
        <source>同步设置</source>
        <translation>Time offset</translation>
    </message>
    <message>
        <source>声源级</source>
        <translation>Source level</translation>
    </message>
    <message>
        <source>横摇稳定</source>
        <translation>Roll stabilisation</translation>
    </message>
    <message>
        <source>软件信息</source>
        <translation>Software</translation>
    </message>
    <message>
        <source>V1.3.0</source>
        <translation>V1.3.0</translation>
    </message>
    <message>
        <source>更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>硬件版本</source>
        <translation>Hardware</translation>
    </message>
    <message>
        <source>FPGA:0.0.0
Spartan6:0.0.0
Linux:0.0.0</source>
        <translation>FPGA:0.0.0
Spartan6:0.0.0
Linux:0.0.0</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>姿态</source>
        <translation>Attitude</translation>
    </message>
    <message>
        <source>姿态数据状态</source>
        <translation>Attitude data status</translation>
    </message>
    <message>
        <source>纵摇</source>
        <translation>Pitch</translation>
    </message>
    <message>
        <source>纵摇数据状态</source>
        <translation>Pitch data status</translation>
    </message>
    <message>
        <source>艏摇</source>
        <translation>Yaw</translation>
    </message>
    <message>
        <source>艏摇数据状态</source>
        <translation>Yaw data status</translation>
    </message>
    <message>
        <source>升沉</source>
        <translation>Heave</translation>
    </message>
    <message>
        <source>升沉数据状态</source>
        <translation>Heave data status</translation>
    </message>
    <message>
        <source>航向</source>
        <translation>Heading</translation>
    </message>
    <message>
        <source>航向数据状态</source>
        <translation>Heading data status</translation>
    </message>
    <message>
        <source>声速</source>
        <translation>Velocity</translation>
    </message>
    <message>
        <source>声速数据状态</source>
        <translation>Velocity data status</translation>
    </message>
    <message>
        <source>GNSS</source>
        <translation>GNSS</translation>
    </message>
    <message>
        <source>GNSS数据状态</source>
        <translation>GNSS data status</translation>
    </message>
    <message>
        <source>ZDA</source>
        <translation>ZDA</translation>
    </message>
    <message>
        <source>ZDA数据状态</source>
        <translation>ZDA data status</translation>
    </message>
    <message>
        <source>PPS</source>
        <translation>PPS</translation>
    </message>
    <message>
        <source>PPS数据状态</source>
        <translation>PPS data status</translation>
    </message>
    <message>
        <source>数据处理状态</source>
        <translation>Processing status</translation>
    </message>
    <message>
        <source>原始数据保存</source>
        <translation>Raw recording</translation>
    </message>
    <message>
        <source>质量滤波开关</source>
        <translation>Quality filter on/off</translation>
    </message>
    <message>
        <source>自动量程开关</source>
        <translation>Auto range on/off</translation>
    </message>
    <message>
        <source>声纳图像开关</source>
        <translation>Sonar image on/off</translation>
    </message>
    <message>
        <source>声纳参数</source>
        <translation>Sonar</translation>
    </message>
    <message>
        <source>底跟踪参数</source>
        <translation>Bottom</translation>
    </message>
    <message>
        <source>消息</source>
        <translation>Messages</translation>
    </message>
    <message>
        <source>版本信息</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Short Pluse</source>
        <translation>Short Pulse</translation>
    </message>
    <message>
        <source>Middle Pluse</source>
        <translation>Middle Pulse</translation>
    </message>
    <message>
        <source>Long Pluse</source>
        <translation>Long Pulse</translation>
    </message>
    <message>
        <source>ED</source>
        <translation>ED</translation>
    </message>
    <message>
        <source>EA</source>
        <translation>EA</translation>
    </message>
    <message>
        <source>Increase Bottom Point Size</source>
        <translation>Increase Bottom Point Size</translation>
    </message>
    <message>
        <source>Decrease Bottom Point Size</source>
        <translation>Decrease Bottom Point Size</translation>
    </message>
    <message>
        <source>Increase Quality Point Size</source>
        <translation>Increase Quality Point Size</translation>
    </message>
    <message>
        <source>Decrease Quality Point Size</source>
        <translation>Decrease Quality Point Size</translation>
    </message>
    <message>
        <source>Show Bad Data</source>
        <translation>Show Bad Data</translation>
    </message>
    <message>
        <source>Zelph回放模式</source>
        <translation>Zelph Playback</translation>
    </message>
    <message>
        <source>数据回放模式...</source>
        <translation>Playback mode...</translation>
    </message>
    <message>
        <source>Zelph实时采集模式</source>
        <translation>Zelph Live Survey</translation>
    </message>
    <message>
        <source>实时采集模式...</source>
        <translation>Live survey mode...</translation>
    </message>
    <message>
        <source>开始保存数据: </source>
        <translation>Recording started: </translation>
    </message>
    <message>
        <source>停止保存数据: </source>
        <translation>Recording stopped: </translation>
    </message>
    <message>
        <source>初始化..</source>
        <translation>Initialising..</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>请打开一组数据！</source>
        <translation>Please open a data file!</translation>
    </message>
    <message>
        <source>显示</source>
        <comment>dock button</comment>
        <translation>Display</translation>
    </message>
    <message>
        <source>初始化完成...开始连接</source>
        <translation>Initialised... connecting</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>Connection Failed, Please Check The Equipment!</source>
        <translation>Connection Failed, Please Check The Equipment!</translation>
    </message>
    <message>
        <source>Save Data</source>
        <translation>Save Data</translation>
    </message>
    <message>
        <source>Zelph6530 Original Data (*.dat)</source>
        <translation>Zelph6530 Original Data (*.dat)</translation>
    </message>
    <message>
        <source>数据解析成功...共解析</source>
        <translation>File indexed... </translation>
    </message>
    <message>
        <source> ping数据</source>
        <translation> pings</translation>
    </message>
    <message>
        <source>覆盖图</source>
        <translation>Coverage</translation>
    </message>
    <message>
        <source>声速剖面 %1: %2</source>
        <translation>sound-velocity profile %1: %2</translation>
    </message>
    <message>
        <source>覆盖图: %1</source>
        <translation>coverage map: %1</translation>
    </message>
</context>
<context>
    <name>surveyplaybackWidget</name>
    <message>
        <source>实时</source>
        <translation>Real time</translation>
    </message>
    <message>
        <source>×2</source>
        <translation>×2</translation>
    </message>
    <message>
        <source>×5</source>
        <translation>×5</translation>
    </message>
    <message>
        <source>×10</source>
        <translation>×10</translation>
    </message>
    <message>
        <source>最快</source>
        <translation>Fastest</translation>
    </message>
    <message>
        <source>回放速度</source>
        <translation>Playback speed</translation>
    </message>
    <message>
        <source>打开Dat数据</source>
        <translation>Open .dat data</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>打开数据</source>
        <translation>Open data</translation>
    </message>
    <message>
        <source>断开连接</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>停止保存</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>保存数据</source>
        <translation>Record data</translation>
    </message>
    <message>
        <source>回放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
</context>
<context>
    <name>widget_textBrowser_message</name>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
</context>
</TS>